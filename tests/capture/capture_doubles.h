/*
 * Lets tests drive a CaptureApp without a desktop, a microphone or a network: a test sets switches
 * on the doubles, sends events in through the shortcuts, the hook or the audio, and reads back
 * what was recorded. Work the app spawns runs on the fixture's TaskRuntime and what it posts to
 * the main thread runs on MainLoop, so doubles are called from several threads and mostly guard
 * their records with a mutex of their own. The shortcut and hook doubles call handlers unlocked,
 * so a handler may call back into them. Teardown stops the runtime, drains the loop and then drops
 * the recording.
 */
#pragma once
// Recording doubles for everything the dictation pipeline reaches, and a
// fixture that wires them into a CaptureApp with a real task run time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/task_runtime.h"
#include "capture/active_recording.h"
#include "capture/capture_pipeline.h"
#include "config/app_settings.h"
#include "support/polling.h"
#include "support/recording_emitter.h"
#include "support/recording_overlay.h"
#include "support/temp_dir.h"

namespace orvane::testing {

// Stands in for the event-loop thread: runs posted tasks in order on one thread.
class MainLoop {
 public:
  // The thread is the last member, so the mutex, the condition, the queue and the flag exist
  // before run() touches them.
  MainLoop() : thread_([this] { run(); }) {}
  // run() returns only when the queue is empty, so tasks still queued at this point are run before
  // the join ends.
  ~MainLoop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  // Waits until every task posted so far has run.
  void drain() {
    // These locals outlive the posted task because drain() waits for it. For the same reason
    // drain() must not be called from a task on this loop, which would wait for itself.
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    post([&] {
      std::lock_guard lock(m);
      done = true;
      // Notified while m is held, so that drain() cannot wake, return and destroy done_cv before
      // this call is over.
      done_cv.notify_all();
    });
    std::unique_lock lock(m);
    done_cv.wait(lock, [&] { return done; });
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty() && stop_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Tasks run unlocked, so a task may post another one and other threads can post meanwhile.
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// Keeps handlers by shortcut id, so texts that parse to the same id share one registration. The
// call log holds what succeeded, in order; the thread log also holds refused attempts, but only of
// the single register and unregister calls.
class FakeShortcuts : public GlobalShortcutService {
 public:
  std::expected<void, std::string> unregister_all() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister_all");
    registered_.clear();
    return {};
  }
  std::expected<void, std::string> register_all(const std::vector<ShortcutValue>& shortcuts, Handler handler) override {
    std::lock_guard lock(mutex_);
    for (const auto& v : shortcuts) {
      // The first taken or refused id ends the call, and those before it stay registered. With B
      // refused, the list A, B, C registers A, fails at B and does not reach C.
      if (registered_.contains(v.id) || refused_.contains(v.id))
        return std::unexpected(std::string("HotKey already registered"));
      registered_[v.id] = handler;
      calls_.push_back("register " + v.key);
    }
    return {};
  }
  bool is_registered(std::string_view text) override {
    auto v = parse_shortcut(text);
    std::lock_guard lock(mutex_);
    // Text that does not parse counts as not registered.
    return v && registered_.contains(v->id);
  }
  // The text must parse to a shortcut. Unlike register_all, this does not refuse an id already
  // held but replaces its handler.
  std::expected<void, std::string> register_one(std::string_view text, Handler handler) override {
    auto v = parse_shortcut(text);
    std::lock_guard lock(mutex_);
    register_threads_.push_back(std::this_thread::get_id());
    if (fail_register_one_) return std::unexpected(std::string("grab refused"));
    registered_[v->id] = std::move(handler);
    calls_.push_back("register_one " + std::string(text));
    return {};
  }
  std::expected<void, std::string> unregister_one(std::string_view text) override {
    auto v = parse_shortcut(text);
    std::lock_guard lock(mutex_);
    register_threads_.push_back(std::this_thread::get_id());
    // Counted before a refusal, so that retries show: after fail_unregisters(2), a caller that
    // tries until it succeeds makes 3 attempts and leaves one entry in the call log.
    ++unregister_attempts_;
    if (fail_unregister_left_ > 0) {
      --fail_unregister_left_;
      return std::unexpected(std::string("ungrab refused"));
    }
    registered_.erase(v->id);
    calls_.push_back("unregister_one " + std::string(text));
    return {};
  }
  // Simulates the service reporting an event for a registered shortcut.
  bool trigger(std::string_view text, ShortcutState state) {
    auto v = parse_shortcut(text);
    Handler h;
    {
      // The handler is copied under the lock and called outside it, since it may register or
      // unregister shortcuts, which takes the same mutex.
      std::lock_guard lock(mutex_);
      auto it = registered_.find(v->id);
      // False tells the test that no handler was there to be called.
      if (it == registered_.end()) return false;
      h = it->second;
    }
    h(*v, state);
    return true;
  }
  // Concerns register_all only; register_one fails by its own switch.
  void refuse(std::string_view text) { refused_.insert(parse_shortcut(text)->id); }
  void set_fail_register_one(bool f) {
    std::lock_guard lock(mutex_);
    fail_register_one_ = f;
  }
  void fail_unregisters(int n) {
    std::lock_guard lock(mutex_);
    fail_unregister_left_ = n;
  }
  std::size_t registered_count() {
    std::lock_guard lock(mutex_);
    return registered_.size();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int unregister_attempts() {
    std::lock_guard lock(mutex_);
    return unregister_attempts_;
  }
  std::vector<std::thread::id> register_threads() {
    std::lock_guard lock(mutex_);
    return register_threads_;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, Handler> registered_;
  std::set<std::uint32_t> refused_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> register_threads_;
  bool fail_register_one_ = false;
  int fail_unregister_left_ = 0;
  int unregister_attempts_ = 0;
};

// Holds the chord callback from start to stop and lets a test fire it in place of the keyboard.
class FakeHook : public ModifierHook {
 public:
  std::expected<void, std::string> start(std::function<void(bool)> on_chord) override {
    std::lock_guard lock(mutex_);
    running_ = true;
    on_chord_ = std::move(on_chord);
    ++starts_;
    return {};
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    running_ = false;
    // A chord after the stop finds no callback and does nothing.
    on_chord_ = nullptr;
    ++stops_;
  }
  bool running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  // Pass false for the chord going down and true for its release. The callback runs outside the
  // lock, so it may stop or restart the hook.
  void chord(bool released) {
    std::function<void(bool)> f;
    {
      std::lock_guard lock(mutex_);
      f = on_chord_;
    }
    if (f) f(released);
  }
  // Each call counts, also a start while already running, so a test can tell a restart from a hook
  // left alone.
  int starts_ = 0, stops_ = 0;

 private:
  std::mutex mutex_;
  bool running_ = false;
  std::function<void(bool)> on_chord_;
};

// Destroying the stream is what matters here: on_drop_ then tells the audio double that the app
// let go of it. The double must therefore outlive its streams.
class FakeStream : public AudioInputStream {
 public:
  explicit FakeStream(std::function<void()> on_drop) : on_drop_(std::move(on_drop)) {}
  ~FakeStream() override { on_drop_(); }
  std::expected<void, std::string> start() override { return {}; }
  std::function<void()> on_drop_;
};

// Devices, format and failures are plain public values, to be set before a start reads them. A
// start passes default_input_config, where it can be held, and then build_input_stream, whose
// callback feed() uses until the stream is dropped.
class FakeAudio : public AudioInput {
 public:
  // One device has no name and two share one, so that a choice by name meets both cases.
  std::vector<InputDevice> devices{{0, "Built-in Mic"}, {1, std::nullopt}, {2, "USB Mic"}, {3, "USB Mic"}};
  std::optional<InputDevice> default_device = InputDevice{0, "Built-in Mic"};
  InputConfig config{48000, 2, SampleFormat::F32};
  std::optional<std::string> list_error, config_error, build_error;

  std::expected<std::vector<InputDevice>, std::string> input_devices() override {
    if (list_error) return std::unexpected(*list_error);
    return devices;
  }
  std::optional<InputDevice> default_input_device() override { return default_device; }
  std::expected<InputConfig, std::string> default_input_config(const InputDevice& d) override {
    std::unique_lock lock(mutex_);
    opening_ = true;
    opened_changed_.notify_all();
    // The wait gives up the mutex, so opening() can report the held start and hold_opening(false)
    // can release it.
    opened_changed_.wait(lock, [&] { return !held_; });
    opening_ = false;
    // Recorded before the error is returned, so a failed opening is listed too.
    opened_.push_back(d.index);
    if (config_error) return std::unexpected(*config_error);
    return config;
  }
  std::expected<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const InputDevice&,
                                                                                   const InputConfig&,
                                                                                   DataCallback on_data,
                                                                                   ErrorCallback) override {
    // A failed build leaves the callback and the count of live streams as they were.
    if (build_error) return std::unexpected(*build_error);
    std::lock_guard lock(mutex_);
    on_data_ = std::move(on_data);
    // Goes up here and down when the stream is destroyed, so live_streams() returns to 0 only once
    // each stream has been let go.
    ++live_streams_;
    return std::make_unique<FakeStream>([this] {
      std::lock_guard lock(mutex_);
      // From here on feed() finds no callback, so no buffer reaches the app after its stream is
      // gone.
      on_data_ = nullptr;
      --live_streams_;
    });
  }
  // Delivers one float buffer as the driver would.
  void feed(const std::vector<float>& samples) {
    // The callback runs under the mutex, so dropping the stream on another thread waits until the
    // buffer is delivered. The callback itself must not drop the stream, which would take the same
    // mutex again.
    std::lock_guard lock(mutex_);
    if (on_data_) on_data_(SampleBuffer{SampleFormat::F32, samples.data(), samples.size()});
  }
  int live_streams() {
    std::lock_guard lock(mutex_);
    return live_streams_;
  }
  std::vector<int> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // Holds the microphone's opening until released, as a busy sound server
  // does: the start stays under way meanwhile.
  void hold_opening(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    opened_changed_.notify_all();
  }
  // Whether a start waits in the held opening now.
  bool opening() {
    std::lock_guard lock(mutex_);
    return opening_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_changed_;
  bool held_ = false;
  bool opening_ = false;
  DataCallback on_data_;
  int live_streams_ = 0;
  std::vector<int> opened_;
};

// Plays the foreground window, the clipboard and the paste. The atomics may be changed while the
// pipeline runs; the clipboard text is a plain value, to be set while nothing reads it.
class FakeDelivery : public TextDelivery {
 public:
  std::atomic<NativeWindowHandle> foreground{0x100};
  std::atomic<DeliveryOutcome> outcome{DeliveryOutcome::Delivered};
  std::atomic<bool> foreign_editable{false};
  std::atomic<bool> paste_ok{true};
  std::optional<std::string> clipboard = std::string("clip text");

  NativeWindowHandle foreground_window() override { return foreground.load(); }
  std::optional<std::string> read_clipboard_text() override {
    ++clipboard_reads;
    return clipboard;
  }
  DeliveryOutcome deliver_text(const std::string& text, std::optional<NativeWindowHandle> target,
                               const std::string& mode) override {
    std::lock_guard lock(mutex_);
    // Text "hi" for window 0x100 in mode "m" is logged as "hi|256|m", and without a target as
    // "hi|none|m". The entry is made whatever the outcome, so it shows an attempt and not a
    // success.
    delivered.push_back(text + "|" + (target ? std::to_string(*target) : "none") + "|" + mode);
    return outcome.load();
  }
  std::pair<bool, NativeWindowHandle> foreground_is_foreign_editable(
      const std::vector<NativeWindowHandle>& own) override {
    ++focus_checks;
    // Read once, so that the verdict and the returned handle concern the same window even if the
    // test changes the foreground meanwhile.
    auto f = foreground.load();
    bool mine = std::find(own.begin(), own.end(), f) != own.end();
    // Handle 0 and the app's own windows do not count as foreign, whatever the switch says.
    return {foreign_editable.load() && f != 0 && !mine, f};
  }
  Editability probe_focused_control_editability(NativeWindowHandle) override {
    return foreign_editable.load() ? Editability::Editable : Editability::NotEditable;
  }
  std::expected<void, std::string> paste_text(const std::string& text, bool, NativeWindowHandle,
                                              const std::function<bool()>& focus_still_valid) override {
    ++paste_attempts;
    // The focus question comes first, so it is asked even when the paste is set to fail. Only a
    // paste that went through is listed, while paste_attempts counts the others too.
    if (!focus_still_valid() || !paste_ok.load()) return std::unexpected(std::string("paste failed"));
    std::lock_guard lock(mutex_);
    pasted.push_back(text);
    return {};
  }
  std::vector<std::string> delivered_texts() {
    std::lock_guard lock(mutex_);
    return delivered;
  }
  std::vector<std::string> pasted_texts() {
    std::lock_guard lock(mutex_);
    return pasted;
  }
  std::atomic<int> clipboard_reads{0}, focus_checks{0}, paste_attempts{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> delivered, pasted;
};

class FakeWindows : public ShellWindows {
 public:
  std::atomic<bool> drag_token_exists{true};
  std::atomic<int> hide_failures_left{0};
  std::atomic<int> hides{0};
  // Only the drag token can be made to be missing; any other label exists.
  bool window_exists(std::string_view label) override { return label != kDragTokenWindow || drag_token_exists.load(); }
  std::optional<NativeWindowHandle> native_window_handle(std::string_view label) override {
    // None of these handles is the 0x100 that FakeDelivery starts with, so by default the
    // foreground window is not one of the app's own.
    if (label == kCaptureWindow) return 0x1;
    if (label == kSettingsWindow) return 0x2;
    return 0x3;
  }
  std::expected<void, std::string> hide_window(std::string_view) override {
    // Counts failures too: with hide_failures_left at 2, a caller that retries until it succeeds
    // leaves hides at 3.
    ++hides;
    if (hide_failures_left.load() > 0) {
      --hide_failures_left;
      return std::unexpected(std::string("hide failed"));
    }
    return {};
  }
};

// Gives the preset result to each request, after noting the request and whether its recording file
// was there.
class FakeTranscriber : public Transcriber {
 public:
  std::expected<TranscribedText, TranscribeFailure> result = TranscribedText{"こんにちは", false};
  std::atomic<bool> block{false};  // holds the call until released, like a stalled peer
  std::expected<TranscribedText, TranscribeFailure> transcribe_and_proofread(
      const TranscribeRequest& request) override {
    {
      // The lock ends before the wait below, so seen() and existed() answer while a call is held.
      std::lock_guard lock(mutex_);
      requests.push_back(request);
      // Looked up during the call, because a look after the test could not tell a file deleted
      // later from one that was never there.
      recording_existed.push_back(std::filesystem::exists(request.recording));
    }
    // A given-up dictation's call returns, as the real one does.
    while (block.load() && !(request.cancel && request.cancel->load()))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return result;
  }
  std::vector<TranscribeRequest> seen() {
    std::lock_guard lock(mutex_);
    return requests;
  }
  std::vector<bool> existed() {
    std::lock_guard lock(mutex_);
    return recording_existed;
  }

 private:
  std::mutex mutex_;
  std::vector<TranscribeRequest> requests;
  std::vector<bool> recording_existed;
};

// What a live session was given to hear: the chunks in order, then whether
// the end of audio came.
class RecordedAudio {
 public:
  // The three callbacks take a chunk, mark the end, and tell whether the end has come. They hold a
  // bare pointer to this object, so it must outlive their use.
  LiveSessionChannel::AudioSink sink() {
    return {[this](std::vector<float> chunk) {
              std::lock_guard lock(mutex_);
              // A chunk that comes after the end is dropped, so chunks() holds only what was heard
              // before it.
              if (!ended_) chunks_.push_back(std::move(chunk));
            },
            [this] {
              std::lock_guard lock(mutex_);
              ended_ = true;
            },
            [this] {
              std::lock_guard lock(mutex_);
              return ended_;
            }};
  }
  std::vector<std::vector<float>> chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<float>> chunks_;
  bool ended_ = false;
};

// A live provider: it streams when the test says the settings choose one
// that does, and then records what the recording hands it.
class FakeLive : public LiveTranscription {
 public:
  struct Asked {
    std::string provider;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
  };
  std::shared_ptr<LiveSessionChannel> start_session(const AppSettings& settings, std::uint32_t sample_rate,
                                                    std::uint16_t channels) override {
    std::lock_guard lock(mutex_);
    // Noted before the switch is read, so a test also sees the question that was answered with no
    // session.
    asked_.push_back({settings.transcriptionProvider, sample_rate, channels});
    if (!streams) return nullptr;
    // Each session gets a new pair, so audio() and channel() speak of the latest session only.
    audio_ = std::make_shared<RecordedAudio>();
    channel_ = std::make_shared<LiveSessionChannel>(audio_->sink());
    return channel_;
  }
  std::shared_ptr<LiveSessionChannel> channel() {
    std::lock_guard lock(mutex_);
    return channel_;
  }
  std::shared_ptr<RecordedAudio> audio() {
    std::lock_guard lock(mutex_);
    return audio_;
  }
  std::vector<Asked> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::atomic<bool> streams{false};

 private:
  std::mutex mutex_;
  std::vector<Asked> asked_;
  std::shared_ptr<RecordedAudio> audio_;
  std::shared_ptr<LiveSessionChannel> channel_;
};

class FakeHistory : public HistoryRecorder {
 public:
  struct Entry {
    std::string target, text;
    bool applied;
  };
  std::expected<void, std::string> record_history(const AppSettings&, std::string_view target, const std::string& text,
                                                  bool applied, std::optional<std::string>) override {
    std::lock_guard lock(mutex_);
    // The settings and the last argument are not kept, so tests can check only the target, the
    // text and the applied flag.
    entries_.push_back({std::string(target), text, applied});
    return {};
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

class FakeReview : public ReviewApproval {
 public:
  explicit FakeReview(AppState& state) : state_(state) {}
  void save_pending_to_daily_note() override {
    auto guard = state_.lock();
    saved.push_back(guard->pending_review ? guard->pending_review->text : "<none>");
    guard->pending_review.reset();
  }
  std::vector<std::string> saved;

 private:
  AppState& state_;
};

class FakeSounds : public SoundEffects {
 public:
  std::optional<std::filesystem::path> resolve_sound_file(const AppSettings&, SoundKind kind) override {
    return kind == SoundKind::Start ? "start.wav" : "stop.wav";
  }
  void play_sound_file(const std::filesystem::path& file, float volume) override {
    std::lock_guard lock(mutex_);
    played.push_back(file.string() + "@" + std::to_string(volume).substr(0, 4));
  }
  std::vector<std::string> plays() {
    std::lock_guard lock(mutex_);
    return played;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> played;
};

// Waits until all `threads` of the run time's blocking pool are free at
// once, which they are only once whatever ran on them before has ended (a
// watcher, a job). False when that does not come within the bound.
inline bool blocking_pool_free(TaskRuntime& runtime, unsigned threads,
                               std::chrono::seconds limit = std::chrono::seconds(60)) {
  struct Meeting {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned arrived = 0;
    bool over = false;
  };
  // Shared, because after a timeout a task still queued may begin when this function has returned.
  // It then finds over set and ends at once.
  auto meeting = std::make_shared<Meeting>();
  for (unsigned i = 0; i < threads; ++i) {
    runtime.spawn_blocking([meeting] {
      std::unique_lock lock(meeting->mutex);
      ++meeting->arrived;
      meeting->cv.notify_all();
      // Each task keeps its thread until the meeting is over, so no thread is counted twice. With
      // 4 threads of which one is busy, arrived stays at 3.
      meeting->cv.wait(lock, [&] { return meeting->over; });
    });
  }
  std::unique_lock lock(meeting->mutex);
  const bool all = meeting->cv.wait_for(lock, limit, [&] { return meeting->arrived == threads; });
  // Set after a timeout as well; otherwise the tasks that did arrive would hold their threads for
  // good.
  meeting->over = true;
  meeting->cv.notify_all();
  return all;
}

// A CaptureApp over the doubles, with default settings.
class CaptureFixture : public ::testing::Test {
 public:
  CaptureFixture() : state(default_app_settings()), review(state) {}

  void SetUp() override {
    CaptureServices s;
    s.state = &state;
    s.events = &events;
    s.overlay = &overlay;
    s.runtime = &runtime;
    s.shortcuts = &shortcuts;
    s.modifier_hook = &hook;
    s.audio = &audio;
    s.delivery = &delivery;
    s.windows = &windows;
    s.transcriber = &transcriber;
    s.live = &live;
    s.history = &history;
    s.review = &review;
    s.sounds = &sounds;
    s.post_to_main = [this](std::function<void()> t) { main.post(std::move(t)); };
    // The folder is only named here and not created.
    s.local_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return dir.path() / "local"; };
    s.today_note_file_name = [] { return std::string("2026-12-14.md"); };
    // Short times keep the tests quick, and tests that wait for these timers depend on them.
    s.timings.error_hide_delay = std::chrono::milliseconds(60);
    s.timings.level_period = std::chrono::milliseconds(10);
    s.timings.auto_paste_period = std::chrono::milliseconds(10);
    s.timings.live_result_bound = std::chrono::milliseconds(300);
    // Comes after the defaults and before the app is built, so a derived fixture can replace any
    // service or timing.
    adjust(s);
    app = std::make_shared<CaptureApp>(std::move(s));
  }
  void TearDown() override {
    // Let the watchers and timers see the end before the doubles go.
    transcriber.block = false;
    {
      auto g = state.lock();
      g->pending_paste.reset();
    }
    // The run time first: its tasks post to the main loop, whose leftovers
    // must run while the doubles still exist.
    runtime.stop();
    main.drain();
    // The recording's stream calls back into the audio double when dropped.
    auto g = state.lock();
    g->active_recording.reset();
  }
  virtual void adjust(CaptureServices&) {}
  // Table tests build one fixture per row; TEST_F bodies override this.
  void TestBody() override {}

  void set_settings(const std::function<void(AppSettings&)>& f) {
    auto g = state.lock();
    // Runs while the state is locked, so f should touch only the settings it is given.
    f(g->current_settings);
  }
  // Whatever the blocking pool and the event loop had been given has run.
  bool settled_down() {
    // The pool goes first because its jobs may post to the main loop; the drain then runs what
    // they posted. The other order could leave such a task behind.
    if (!blocking_pool_free(runtime, kBlockingThreads)) return false;
    main.drain();
    return true;
  }
  // The run time's own clock has passed `span` from now: whatever it had due
  // before then has been run, however late a loaded machine runs its timers
  // (they fire in the order they are due). For a check that nothing more
  // comes.
  bool run_time_passed(std::chrono::milliseconds span) {
    // Shared with the timer, which may still fire after the wait below has given up and this
    // function has returned.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    app->run_after(span, [fired] { fired->store(true); });
    return eventually([&] { return fired->load(); }, std::chrono::seconds(30), std::chrono::milliseconds(5));
  }
  // Each of these helpers locks the state for a single read, so two calls in a row are not one
  // snapshot.
  bool busy() { return state.lock()->busy; }
  bool recording() { return state.lock()->active_recording != nullptr; }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    // Lists the phases since the fixture was built, so the last element is the latest one.
    for (const auto& e : events.named(kCaptureStateEvent)) out.push_back(e.payload["phase"]);
    return out;
  }
  std::vector<std::string> recording_files() {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code, a folder that does not exist yet gives an empty list and no exception.
    for (auto& e : std::filesystem::directory_iterator(dir.path() / "local", ec)) out.push_back(e.path().filename());
    return out;
  }

  TempDir dir;
  AppState state;
  RecordingEmitter events;
  RecordingOverlay overlay;
  // settled_down() must ask for exactly the size of the pool: fewer tasks could meet while a job
  // still runs, and more could never all arrive.
  static constexpr unsigned kBlockingThreads = 4;
  TaskRuntime runtime{2, kBlockingThreads};
  MainLoop main;
  FakeShortcuts shortcuts;
  FakeHook hook;
  FakeAudio audio;
  FakeDelivery delivery;
  FakeWindows windows;
  FakeTranscriber transcriber;
  FakeLive live;
  FakeHistory history;
  FakeReview review;
  FakeSounds sounds;
  // Declared last, so this handle is dropped before the services the app points to.
  CaptureHandle app;
};

}  // namespace orvane::testing
