/*
 * Plays queued sounds on the default output device from one background thread. The first play() or
 * ensure_open() opens the device, builds a mixer at its rate and starts the thread; play() then
 * adds sources to the mixer and wakes it. The thread mixes and writes blocks until the mixer is
 * empty, then sleeps. The sink's mutex covers the stop flag and the wake-up, while the mixer has
 * its own lock for the voices.
 */
#include "platform/audio/sound_output_portaudio.h"

#include <portaudio.h>
#include <pthread.h>

#include <algorithm>
#include <vector>

#include "platform/audio/audio_library_messages.h"

namespace orvane {
namespace {

// About 10.7 ms at 48000 Hz; the stop flag is looked at once per block.
constexpr unsigned long kFramesPerWrite = 512;

}  // namespace

PortAudioSoundSink::~PortAudioSoundSink() {
  {
    // Set under the lock so the thread cannot miss it between its test and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before the stream is closed, because run() uses it.
  if (thread_.joinable()) thread_.join();
  if (stream_) {
    auto* stream = static_cast<PaStream*>(stream_);
    if (Pa_IsStreamActive(stream) == 1) Pa_StopStream(stream);
    Pa_CloseStream(stream);
  }
  if (available_ || stream_) Pa_Terminate();
}

bool PortAudioSoundSink::ensure_open() {
  // call_once also makes available_ visible to whichever thread gets here later.
  std::call_once(once_, [this] { open_device(); });
  return available_;
}

void PortAudioSoundSink::open_device() {
  quiet_audio_library_messages();
  if (Pa_Initialize() != paNoError) return;
  PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
  if (!info || info->maxOutputChannels < 1) {
    Pa_Terminate();
    return;
  }
  int channels = std::min(2, info->maxOutputChannels);
  int rate = info->defaultSampleRate > 0 ? static_cast<int>(info->defaultSampleRate) : 48000;
  PaStreamParameters out{};
  out.device = device;
  out.channelCount = channels;
  out.sampleFormat = paFloat32;
  out.suggestedLatency = info->defaultLowOutputLatency;
  PaStream* stream = nullptr;
  // A null callback selects blocking writes, which pace run(). PortAudio's clipping is off because
  // the mixer already clamps.
  if (Pa_OpenStream(&stream, nullptr, &out, rate, kFramesPerWrite, paClipOff, nullptr, nullptr) != paNoError) {
    Pa_Terminate();
    return;
  }
  stream_ = stream;
  mixer_ = std::make_unique<SoundMixer>(rate, channels);
  available_ = true;
  // Started last, as run() reads stream_ and mixer_ at once.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "orvane-sound-out");
    run();
  });
}

void PortAudioSoundSink::play(std::unique_ptr<SoundSource> source, float gain) {
  if (!ensure_open()) return;
  {
    // Under the wake lock, so the output thread cannot miss the new sound
    // between its idle test and its wait.
    std::lock_guard lock(mutex_);
    mixer_->add(std::move(source), gain);
  }
  wake_.notify_all();
}

// Runs on the sink's thread: starts the stream when sounds arrive, writes
// mixed blocks until every sound has ended, then lets the stream drain.
void PortAudioSoundSink::run() {
  auto* stream = static_cast<PaStream*>(stream_);
  std::vector<float> block(kFramesPerWrite * static_cast<std::size_t>(mixer_->channels()));
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !mixer_->idle(); });
      if (stopping_) return;
    }
    if (Pa_IsStreamActive(stream) != 1 && Pa_StartStream(stream) != paNoError) {
      // A device that went away: drop what was queued.
      while (mixer_->mix(block.data(), kFramesPerWrite) > 0) {
      }
      continue;
    }
    bool playing = true;
    while (playing) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      playing = mixer_->mix(block.data(), kFramesPerWrite) > 0;
      // Written even when mix() returned 0, since that block can hold the tail of the last sound.
      Pa_WriteStream(stream, block.data(), kFramesPerWrite);
    }
    Pa_StopStream(stream);
  }
}

}  // namespace orvane
