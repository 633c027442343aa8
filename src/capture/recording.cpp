/*
 * Starts a capture and takes in its audio. start_recording picks the proofreading mode, clipboard
 * text and microphone, opens the stream and then stores the recording in the shared state, after
 * which a timer chain reports levels and enforces the time limit. The stream callback feeds the
 * ingest functions, which share RecordingBuffers with the rest: samples behind their own lock, the
 * live channel behind live_mutex, and the two levels as separately stored values. The state lock
 * is held just to copy the settings and to store the result, not while the device opens.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/unicode_text.h"
#include "capture/active_recording.h"
#include "capture/capture_pipeline.h"
#include "capture/capture_texts.h"
#include "config/provider_catalogue.h"

namespace orvane {

// Ownership passes from the unique_ptr to the slot, whose deleter is the captureless lambda given
// here.
ActiveRecordingSlot make_recording_slot(std::unique_ptr<ActiveRecording> recording) {
  return ActiveRecordingSlot(recording.release(), [](ActiveRecording* r) { delete r; });
}

namespace {

template <class Convert>
void ingest(RecordingBuffers& buffers, std::size_t n, Convert convert) {
  // Held until the function ends. If it is poisoned, samples are no longer kept, but the levels
  // and the live channel are still served.
  auto samples = buffers.samples.lock();
  const bool append = !samples.poisoned();
  std::shared_ptr<LiveSessionChannel> sender;
  {
    std::lock_guard lock(buffers.live_mutex);
    // Copying the shared_ptr keeps the channel alive for this buffer, and live_mutex isn't held
    // during the conversion.
    sender = buffers.live_chunks;
  }
  std::vector<float> chunk;
  if (sender) chunk.reserve(n);
  float sum = 0;
  float peak = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // std::max/min keep a NaN as it came: it poisons the sum, not the peak.
    float x = convert(i);
    float v = x != x ? x : std::min(1.0f, std::max(-1.0f, x));
    if (append) samples->push_back(v);
    if (sender) chunk.push_back(v);
    sum += v * v;
    if (std::fabs(v) > peak) peak = std::fabs(v);
  }
  // An empty buffer gives 0 for both levels instead of a division by zero. For the samples 0.6 and
  // -0.8 the sum of squares is 1.0, so rms is about 0.707 and peak is 0.8.
  buffers.rms.store(n == 0 ? 0.0f : std::sqrt(sum / static_cast<float>(n)));
  buffers.peak.store(peak);
  if (sender) sender->send_chunk(std::move(chunk));
}

}  // namespace

// Dividing by 32767 maps the largest value to exactly 1.0; -32768 comes out slightly below -1 and
// is clamped in ingest.
void ingest_samples_i16(RecordingBuffers& buffers, const std::int16_t* data, std::size_t n) {
  ingest(buffers, n, [data](std::size_t i) { return static_cast<float>(data[i]) / 32767.0f; });
}
// Unsigned samples are centred on the middle of their range: 0 becomes -1, 65535 becomes 1 and
// 32768 lands just above 0.
void ingest_samples_u16(RecordingBuffers& buffers, const std::uint16_t* data, std::size_t n) {
  ingest(buffers, n, [data](std::size_t i) { return static_cast<float>(data[i]) / 65535.0f * 2.0f - 1.0f; });
}
void ingest_samples_f32(RecordingBuffers& buffers, const float* data, std::size_t n) {
  ingest(buffers, n, [data](std::size_t i) { return data[i]; });
}

// The default label comes first, then the device names in the order reported. Nameless devices are
// left out and a repeated name appears once, which fits start_recording: it picks the first device
// that has the chosen name.
std::expected<std::vector<std::string>, std::string> list_input_devices(AudioInput& audio) {
  auto devices = audio.input_devices();
  if (!devices) return std::unexpected(devices.error());
  std::vector<std::string> out{kDefaultMicrophoneLabel};
  for (const auto& d : *devices) {
    if (!d.name) continue;
    if (std::find(out.begin(), out.end(), *d.name) == out.end()) out.push_back(*d.name);
  }
  return out;
}

namespace {

// The result points into the settings passed in, so it is valid only while they live and their
// mode list is unchanged. An unknown id gives null.
const ProofreadingMode* find_mode(const AppSettings& settings, const std::string& id) {
  for (const auto& m : settings.proofreadingModes)
    if (m.id == id) return &m;
  return nullptr;
}

float sound_volume(const AppSettings& settings) {
  return static_cast<float>(std::min<int>(settings.soundEffectsVolume, 100)) / 100.0f;
}

}  // namespace

// Sound is optional: with effects off, no sound service or no file for this kind, the call does
// nothing and the capture goes on.
void play_capture_sound(const CaptureHandle& app, const AppSettings& settings, SoundKind kind) {
  if (!settings.soundEffects || !app->services.sounds) return;
  if (auto file = app->services.sounds->resolve_sound_file(settings, kind))
    app->services.sounds->play_sound_file(*file, sound_volume(settings));
}

namespace {

// The start the shortcut handler reserved (there is one at a time): ended
// with the start, whichever way it ends, so that a stop kept for it never
// reaches the next one.
class StartUnderWay {
 public:
  // Keeps a reference, so the state must outlive this object.
  explicit StartUnderWay(AppState& state) : state_(state) {}
  StartUnderWay(const StartUnderWay&) = delete;
  StartUnderWay& operator=(const StartUnderWay&) = delete;
  // Covers the returns that never reach finish. It takes the state lock, so it must not run while
  // the same thread holds that lock.
  ~StartUnderWay() {
    if (!open_) return;
    auto guard = state_.lock();
    if (!guard.poisoned()) guard->starting.reset();
  }
  // Under the lock that stores the recording: whether a stop came meanwhile.
  bool finish(CaptureState& st) {
    // From here on the destructor leaves the state alone; otherwise it could clear the reservation
    // of a later start.
    open_ = false;
    // A start without a reservation has no stop to report and gives false.
    const bool stop = st.starting && st.starting->stop_requested;
    st.starting.reset();
    return stop;
  }

 private:
  AppState& state_;
  bool open_ = true;
};

}  // namespace

// A failure on the way to a running stream shows an error and returns, leaving no recording in the
// state. A poisoned state ends the start silently.
void start_recording(const CaptureHandle& app, CaptureTarget target, std::optional<std::string> given_mode) {
  // Declared first and so destroyed last, when the guards further down have already released the
  // state lock that its destructor needs.
  StartUnderWay start(*app->services.state);
  // Read before the overlay is shown, so that a paste goes to the window that was in front when
  // the capture began.
  const NativeWindowHandle foreground = app->services.delivery->foreground_window();
  std::optional<AppSettings> copied;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return;
    // Working on a copy lets the device open without the state lock, and a settings change midway
    // can't mix old and new values.
    copied = guard->current_settings;
  }
  const AppSettings& settings = *copied;

  const bool by_own_shortcut = given_mode.has_value();
  std::optional<std::string> mode_id = std::move(given_mode);
  // A mode handed in is used as it is. Otherwise the default for the target applies, but only if
  // that mode exists and is marked for this use; other targets get no mode.
  if (!by_own_shortcut) {
    if (target == CaptureTarget::Review) {
      if (auto* m = find_mode(settings, settings.defaultProofreadingMode); m && m->useForObsidian)
        mode_id = settings.defaultProofreadingMode;
    } else if (target == CaptureTarget::Paste) {
      if (auto* m = find_mode(settings, settings.pasteProofreadingMode); m && m->useForPaste)
        mode_id = settings.pasteProofreadingMode;
    }
  }
  std::optional<std::string> clipboard;
  if (mode_id) {
    if (auto* m = find_mode(settings, *mode_id); m && m->includeClipboard) {
      // Clipboard text is read only if proofreading is on for the target. For a paste, a mode's
      // own shortcut counts as on even when pasteProofreadingEnabled is off; a review has no such
      // exception.
      const bool condition = target == CaptureTarget::Review  ? settings.proofreadingEnabled
                             : target == CaptureTarget::Paste ? (settings.pasteProofreadingEnabled || by_own_shortcut)
                                                              : true;
      if (condition) clipboard = app->services.delivery->read_clipboard_text();
    }
  }

  std::optional<InputDevice> device;
  if (settings.microphoneDevice.empty() || settings.microphoneDevice == kDefaultMicrophoneLabel) {
    device = app->services.audio->default_input_device();
    if (!device) return show_capture_error(app, kNoMicrophoneText);
  } else {
    // A microphone chosen by name must be present: a missing one is an error, and the default
    // device isn't used in its place.
    auto devices = app->services.audio->input_devices();
    if (!devices) return show_capture_error(app, devices.error());
    for (const auto& d : *devices)
      if (d.name && *d.name == settings.microphoneDevice) {
        device = d;
        break;
      }
    if (!device) return show_capture_error(app, kMicrophoneNotFoundText);
  }
  auto config = app->services.audio->default_input_config(*device);
  if (!config) return show_capture_error(app, fmt::format(fmt::runtime(kInputConfigText), config.error()));
  // Checked before the stream is built, because the callback below has no conversion for other
  // formats and would drop their buffers.
  if (config->format != SampleFormat::I16 && config->format != SampleFormat::U16 && config->format != SampleFormat::F32)
    return show_capture_error(app,
                              fmt::format(fmt::runtime(kUnsupportedFormatText), sample_format_name(config->format)));

  // Shared between the stream callback and the recording, so the buffers last as long as either
  // needs them.
  auto buffers = std::make_shared<RecordingBuffers>();
  auto stream = app->services.audio->build_input_stream(
      *device, *config,
      [buffers](const SampleBuffer& b) {
        switch (b.format) {
          case SampleFormat::I16:
            ingest_samples_i16(*buffers, static_cast<const std::int16_t*>(b.data), b.count);
            break;
          case SampleFormat::U16:
            ingest_samples_u16(*buffers, static_cast<const std::uint16_t*>(b.data), b.count);
            break;
          case SampleFormat::F32: ingest_samples_f32(*buffers, static_cast<const float*>(b.data), b.count); break;
          default: break;
        }
      },
      [](const std::string& error) { std::fprintf(stderr, "audio stream error: %s\n", error.c_str()); });
  if (!stream) return show_capture_error(app, fmt::format(fmt::runtime(kBuildStreamText), stream.error()));
  if (auto started = (*stream)->start(); !started)
    return show_capture_error(app, fmt::format(fmt::runtime(kStartStreamText), started.error()));

  // Played once the stream is running, so a start that failed earlier makes no start sound.
  play_capture_sound(app, settings, SoundKind::Start);

  auto recording = std::make_unique<ActiveRecording>();
  recording->stream = std::move(*stream);
  recording->buffers = buffers;
  recording->sample_rate = config->sample_rate;
  recording->channels = config->channels;
  recording->id = ++app->recording_counter;
  recording->started = std::chrono::steady_clock::now();

  if (streams_live(settings) && app->services.live) {
    LiveSessionParams params;
    const std::string_view key_id = chosen_transcription_provider_settings(settings).key_id;
    if (app->services.api_keys)
      if (auto key = app->services.api_keys->load_api_key(key_id)) params.api_key = *key;
    params.model = is_blank(settings.sonioxModel) ? std::string(kDefaultSonioxModel)
                                                  : std::string(trim(settings.sonioxModel));
    params.language = std::string(trim(settings.transcriptionLanguage));
    params.end_marker = settings.sonioxEndMarker;
    params.sample_rate = config->sample_rate;
    params.channels = config->channels;
    auto channel = std::make_shared<LiveSessionChannel>();
    app->services.live->start_session(std::move(params), channel);
    {
      // The stream is already running and ingest reads live_chunks for each buffer, hence the
      // lock.
      std::lock_guard lock(buffers->live_mutex);
      buffers->live_chunks = channel;
    }
    recording->live_session = channel;
  }

  // Copied now because the recording is moved into the state below, while a stop at the end still
  // has to name this one.
  const std::uint64_t recording_id = recording->id;
  bool stop_at_once = false;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return;  // the recording drops here and stops its stream
    auto& st = *guard;
    // Ending the reservation and storing the recording under one lock leaves no gap: a stop that
    // comes earlier is found in the reservation, and one that comes later finds the recording.
    stop_at_once = start.finish(st);
    st.active_recording = make_recording_slot(std::move(recording));
    st.capture_target = target;
    // A foreground handle of 0 means no window, so no paste target is stored.
    st.paste_target = target == CaptureTarget::Paste && foreground != 0 ? std::optional(foreground) : std::nullopt;
    st.capture_mode_id = std::move(mode_id);
    st.mode_by_own_shortcut = by_own_shortcut;
    st.clipboard_context = std::move(clipboard);
  }
  (void)app->services.overlay->show_compact();
  app->emit_capture_state(CapturePayload::of(phase::kRecording));
  emit_audio_levels_while_recording(app);
  // The key went up (or was pressed again) while the microphone opened.
  if (stop_at_once) stop_recording_of(app, recording_id);
}

namespace {
// One step of the timer chain: it copies the levels under the lock, emits them after releasing it
// and schedules the next step. The first step that finds no recording, or a poisoned state, emits
// zero levels and ends the chain.
void level_tick(const CaptureHandle& app) {
  std::optional<AudioLevel> level;
  bool over_limit = false;
  {
    auto guard = app->services.state->lock();
    if (!guard.poisoned() && guard->active_recording) {
      const auto& r = *guard->active_recording;
      level = AudioLevel{r.buffers->rms.load(), r.buffers->peak.load()};
      over_limit = std::chrono::steady_clock::now() - r.started >= app->services.timings.recording_limit;
    }
  }
  if (!level) {
    app->emit_audio_level(AudioLevel{0, 0});
    return;
  }
  app->emit_audio_level(*level);
  // A recording nobody stops would grow without end; the file write belongs
  // on the blocking pool.
  if (over_limit) app->services.runtime->spawn_blocking([app] { stop_recording(app); });
  app->run_after(app->services.timings.level_period, [app] { level_tick(app); });
}
}  // namespace

// Call it once the recording is stored, since a first step that finds none ends the chain. That
// step comes one level_period later.
void emit_audio_levels_while_recording(const CaptureHandle& app) {
  app->run_after(app->services.timings.level_period, [app] { level_tick(app); });
}

}  // namespace orvane
