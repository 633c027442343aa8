/*
 * Checks what a shortcut event does to a capture. One table goes through the decision by state,
 * target, press or release, and input mode; a second fixture covers events that arrive while the
 * microphone is still opening. Events go in through handle_capture_shortcut, or in one test
 * through the modifier hook, and the outcome is read from the state and the doubles. The table
 * tests build their own fixture for each row and so call SetUp and TearDown by hand. Blocking the
 * transcriber keeps a stopped capture busy while it is checked.
 */
#include "capture_doubles.h"

namespace orvane {
namespace {

using testing::CaptureFixture;
using testing::eventually;

// The outcome a row expects; the switch in the table test says what each one means in terms of
// state, phases and saved reviews.
enum class Expect { Nothing, Start, Stop, Approve, ReplacePaste };

// The setup brings a fresh fixture into some state, then one event made of target, released and
// mode is sent. A mode of nullopt is the main shortcut, and an id is the shortcut of that mode.
struct HandlerCase {
  const char* name;
  std::function<void(CaptureFixture&)> setup;
  CaptureTarget target;
  bool released;
  std::optional<std::string> mode;
  Expect expect;
};

class CaptureHandler : public CaptureFixture {
 public:
  void start_as(CaptureTarget target) {
    // Goes through the real handler, so the state and the stream are as the app itself leaves
    // them. A failed ASSERT leaves only this helper and not the test that called it.
    handle_capture_shortcut(app, target, false, std::nullopt);
    ASSERT_TRUE(recording());
  }
  void modes(const char* input, const char* paste) {
    set_settings([&](AppSettings& s) {
      s.inputMode = input;
      s.pasteInputMode = paste;
    });
  }
  void review_on_screen() {
    (void)overlay.show_capture_overlay(480, 200, true, true);
    // The generation is read after the show, so it names this very display. The row with
    // show_compact relies on a later show making it out of date.
    state.lock()->pending_review = PendingReview{"メモ", false, overlay.overlay_generation()};
  }
  void paste_pending() {
    auto g = state.lock();
    g->pending_paste = PendingPaste{"貼り付け", overlay.overlay_generation(), false, false};
    // A waiting paste keeps the app busy, so the rows can tell a paste press, which replaces it,
    // from other presses, which are ignored as busy.
    g->busy = true;
  }
};

class CaptureHandlerTable : public CaptureHandler {};

TEST_F(CaptureHandlerTable, DecidesByStateTargetEventAndInputMode) {
  using T = CaptureTarget;
  auto idle = [](CaptureFixture&) {};
  // The cast holds because the loop below builds each row's fixture as a CaptureHandler.
  auto as = [](CaptureFixture& f) -> CaptureHandler& { return static_cast<CaptureHandler&>(f); };
  const HandlerCase cases[] = {
      {"idle press starts", idle, T::Review, false, std::nullopt, Expect::Start},
      {"idle release does nothing", idle, T::Review, true, std::nullopt, Expect::Nothing},
      {"idle display press with a mode starts", idle, T::Display, false, "m1", Expect::Start},
      {"drag running ignores everything",
       [](CaptureFixture& f) { static_cast<CaptureHandler&>(f).app->drag_state = 1; }, T::Review, false, std::nullopt,
       Expect::Nothing},
      {"review on screen: main press approves", [&](CaptureFixture& f) { as(f).review_on_screen(); }, T::Review, false,
       std::nullopt, Expect::Approve},
      {"review on screen: a mode's obsidian shortcut records instead",
       [&](CaptureFixture& f) { as(f).review_on_screen(); }, T::Review, false, "m1", Expect::Start},
      {"review pending but another show replaced it: main press records",
       [&](CaptureFixture& f) {
         as(f).review_on_screen();
         (void)as(f).overlay.show_compact();
       },
       T::Review, false, std::nullopt, Expect::Start},
      {"review pending: main release does nothing", [&](CaptureFixture& f) { as(f).review_on_screen(); }, T::Review,
       true, std::nullopt, Expect::Nothing},
      {"paste pending: paste press replaces it", [&](CaptureFixture& f) { as(f).paste_pending(); }, T::Paste, false,
       std::nullopt, Expect::ReplacePaste},
      {"paste pending: a mode's paste press replaces it too", [&](CaptureFixture& f) { as(f).paste_pending(); },
       T::Paste, false, "m1", Expect::ReplacePaste},
      {"paste pending (busy): review press ignored", [&](CaptureFixture& f) { as(f).paste_pending(); }, T::Review,
       false, std::nullopt, Expect::Nothing},
      {"busy: paste press ignored",
       [](CaptureFixture& f) { static_cast<CaptureHandler&>(f).state.lock()->busy = true; }, T::Paste, false,
       std::nullopt, Expect::Nothing},
      {"paste recording: review press ignored", [&](CaptureFixture& f) { as(f).start_as(T::Paste); }, T::Review, false,
       std::nullopt, Expect::Nothing},
      {"review recording: display press ignored", [&](CaptureFixture& f) { as(f).start_as(T::Review); }, T::Display,
       false, "m1", Expect::Nothing},
      {"hold: release stops",
       [&](CaptureFixture& f) {
         as(f).modes("hold", "hold");
         as(f).start_as(T::Review);
       },
       T::Review, true, std::nullopt, Expect::Stop},
      {"hold: second press does nothing",
       [&](CaptureFixture& f) {
         as(f).modes("hold", "hold");
         as(f).start_as(T::Review);
       },
       T::Review, false, std::nullopt, Expect::Nothing},
      {"toggle: press stops",
       [&](CaptureFixture& f) {
         as(f).modes("toggle", "toggle");
         as(f).start_as(T::Review);
       },
       T::Review, false, std::nullopt, Expect::Stop},
      {"toggle: release does nothing",
       [&](CaptureFixture& f) {
         as(f).modes("toggle", "toggle");
         as(f).start_as(T::Review);
       },
       T::Review, true, std::nullopt, Expect::Nothing},
      {"paste recording follows pasteInputMode (toggle) not inputMode (hold)",
       [&](CaptureFixture& f) {
         // The two modes differ so that the result shows which one was read: under "hold" this
         // release would have stopped the recording.
         as(f).modes("hold", "toggle");
         as(f).start_as(T::Paste);
       },
       T::Paste, true, std::nullopt, Expect::Nothing},
      {"toggle paste recording stopped by a mode's paste shortcut",
       [&](CaptureFixture& f) {
         // The press stops because the paste mode is "toggle"; under "hold" a second press does
         // nothing. The shortcut of a mode may end a recording that the main one began.
         as(f).modes("hold", "toggle");
         as(f).start_as(T::Paste);
       },
       T::Paste, false, "m1", Expect::Stop},
      {"display recording follows inputMode",
       [&](CaptureFixture& f) {
         // The other way round: the release stops by "hold", and would do nothing if the paste
         // mode were read.
         as(f).modes("hold", "toggle");
         as(f).start_as(T::Display);
       },
       T::Display, true, "m1", Expect::Stop},
      {"an input mode outside the set never stops",
       [&](CaptureFixture& f) {
         // The comparison is exact, so "Hold" with a capital is not "hold", and the release that
         // would stop a held recording is ignored.
         as(f).modes("Hold", "toggle");
         as(f).start_as(T::Review);
       },
       T::Review, true, std::nullopt, Expect::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureHandler f;
    f.SetUp();
    f.transcriber.block = true;  // the job must not clear the busy flag under the check
    c.setup(f);
    // Taken after the setup, so that Nothing means unchanged and not idle: a second press under
    // "hold" finds a recording and must leave it running.
    const bool was_recording = f.recording();
    const bool was_busy = f.busy();
    const auto phases_before = f.phases().size();
    handle_capture_shortcut(f.app, c.target, c.released, c.mode);
    switch (c.expect) {
      case Expect::Nothing:
        EXPECT_EQ(f.recording(), was_recording);
        EXPECT_EQ(f.busy(), was_busy);
        EXPECT_EQ(f.phases().size(), phases_before);
        EXPECT_TRUE(f.review.saved.empty());
        break;
      case Expect::Start:
        EXPECT_TRUE(f.recording());
        EXPECT_EQ(f.state.lock()->capture_target, c.target);
        EXPECT_EQ(f.phases().back(), "recording");
        EXPECT_TRUE(f.review.saved.empty());
        break;
      case Expect::Stop:
        EXPECT_FALSE(f.recording());
        // Holds because the blocked transcriber keeps the job from ending.
        EXPECT_TRUE(f.busy());
        break;
      case Expect::Approve:
        // Comparing the whole list also proves that the review was saved only once.
        EXPECT_EQ(f.review.saved, std::vector<std::string>{"メモ"});
        EXPECT_FALSE(f.recording());
        break;
      case Expect::ReplacePaste:
        EXPECT_FALSE(f.state.lock()->pending_paste);
        EXPECT_TRUE(f.recording());
        EXPECT_EQ(f.state.lock()->capture_target, CaptureTarget::Paste);
        EXPECT_EQ(f.state.lock()->capture_mode_id, c.mode);
        EXPECT_FALSE(f.busy()) << "the dismissal clears it, the new recording does not set it";
        break;
    }
    f.transcriber.block = false;
    // The framework runs this only for fixtures it made itself, not for a local one.
    f.TearDown();
  }
}

TEST_F(CaptureHandler, APoisonedStateIgnoresEveryEvent) {
  try {
    auto g = state.lock();
    // The exception passes through the scope of the held guard, and that is what poisons the
    // state.
    throw 1;
  } catch (int) {
  }
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  EXPECT_TRUE(phases().empty());
  EXPECT_EQ(audio.live_streams(), 0);
}

TEST_F(CaptureHandler, TheChordFromTheHookRecordsForPaste) {
  set_settings([](AppSettings& s) { s.pasteInputMode = "hold"; });
  // Copied out, so that the state is not locked while register_shortcuts runs.
  AppSettings settings = state.lock()->current_settings;
  ASSERT_TRUE(register_shortcuts(app, settings));
  ASSERT_TRUE(hook.running());
  transcriber.block = true;
  hook.chord(false);
  EXPECT_TRUE(recording());
  EXPECT_EQ(state.lock()->capture_target, CaptureTarget::Paste);
  // With pasteInputMode at "hold", letting go of the chord ends the recording, and the blocked
  // transcriber keeps the busy flag up for the check.
  hook.chord(true);
  EXPECT_FALSE(recording());
  EXPECT_TRUE(busy());
  transcriber.block = false;
}

// A microphone that takes its time to open, as PortAudio does on a loaded
// machine: the start that hold() names waits inside the open until the test
// lets it go on; any other opens at once.
class SlowMicrophone : public testing::FakeAudio {
 public:
  std::expected<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const InputDevice& device,
                                                                                   const InputConfig& config,
                                                                                   DataCallback on_data,
                                                                                   ErrorCallback on_error) override {
    {
      std::unique_lock lock(mutex_);
      const int mine = ++opening_;
      changed_.notify_all();
      // Opens are numbered from 1, and only the one whose number is held_ waits. After one open,
      // hold() sets held_ to 2, so the second waits while a third would pass. The initial 0
      // matches none.
      changed_.wait(lock, [&] { return mine != held_ || let_go_; });
    }
    // Called after the wait and without this class's lock, so a build_error shows only once the
    // open is let go.
    return FakeAudio::build_input_stream(device, config, std::move(on_data), std::move(on_error));
  }
  // The next open waits for let_open().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = opening_ + 1;
    let_go_ = false;
  }
  void let_open() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  // Waits until `n` starts have come into the open.
  void wait_opening(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opening_ >= n; });
  }
  // Hides the base's list of devices and gives a count instead, which includes an open that is
  // still waiting.
  int opened() {
    std::lock_guard lock(mutex_);
    return opening_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool let_go_ = false;
  int opening_ = 0;
};

class CaptureHandlerDuringStart : public CaptureHandler {
 public:
  // Called from SetUp, when mic is already constructed; the audio double of the base fixture is
  // then not used.
  void adjust(CaptureServices& s) override { s.audio = &mic; }
  // Destroying a std::thread that is still joinable ends the program, so a start left hanging by a
  // failed test is finished here.
  ~CaptureHandlerDuringStart() override {
    if (starter.joinable()) finish_start();
  }

  // A press whose start stops in the microphone's open, on a thread of its
  // own (the keyboard hook's worker, say), while the test goes on.
  void press_into_slow_start(CaptureTarget target) {
    mic.hold();
    // Read before the thread begins, so that waiting for one more means this press is inside the
    // open when the function returns.
    const int before = mic.opened();
    starter = std::thread([this, target] { handle_capture_shortcut(app, target, false, std::nullopt); });
    mic.wait_opening(before + 1);
  }
  void finish_start() {
    // Must come before the join, which would otherwise wait for a start that nothing lets go.
    mic.let_open();
    starter.join();
  }
  bool stopped_and_handed_on() {
    // The stop hands the recording on from another thread, so the test has to poll for it.
    return eventually([&] { return !transcriber.seen().empty(); }, std::chrono::seconds(30),
                      std::chrono::milliseconds(5));
  }

  SlowMicrophone mic;
  std::thread starter;
};

struct DuringStartCase {
  const char* name;
  const char* input_mode;
  std::vector<bool> events;  // released flags, in order, while the start is under way
  bool stopped;
};

TEST_F(CaptureHandlerDuringStart, WhatTheShortcutSaysWhileTheMicrophoneOpensIsDoneOnceItRuns) {
  // Under "toggle" only presses count: in {true, false, true} the single press is the stop. In
  // {false, false} the second press neither takes the stop back nor starts a new recording.
  const DuringStartCase cases[] = {
      {"hold: a tap over before the start", "hold", {true}, true},
      {"hold: a second press, then the release", "hold", {false, true}, true},
      {"hold: a second press alone", "hold", {false}, false},
      {"toggle: the release of the starting press", "toggle", {true}, false},
      {"toggle: the stop press (a double press)", "toggle", {true, false, true}, true},
      {"toggle: a third press after the stop press", "toggle", {false, false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureHandlerDuringStart f;
    f.SetUp();
    f.transcriber.block = true;
    f.modes(c.input_mode, c.input_mode);
    f.press_into_slow_start(CaptureTarget::Review);
    for (bool released : c.events) handle_capture_shortcut(f.app, CaptureTarget::Review, released, std::nullopt);
    // Checked while the first start still waits, so an event that began a second start would
    // already have raised the count.
    EXPECT_EQ(f.mic.opened(), 1) << "one start at a time";
    f.finish_start();
    if (c.stopped) {
      EXPECT_TRUE(f.stopped_and_handed_on());
      EXPECT_FALSE(f.recording());
      EXPECT_EQ(f.mic.live_streams(), 0) << "the microphone is still recording";
      EXPECT_TRUE(f.busy());
      const auto phases = f.phases();
      // The start is completed and announced before the kept stop is carried out, so the
      // "recording" phase must appear even though the stop was asked for earlier.
      EXPECT_NE(std::find(phases.begin(), phases.end(), "recording"), phases.end());
    } else {
      EXPECT_TRUE(f.recording());
      EXPECT_EQ(f.mic.live_streams(), 1);
      // A running recording alone does not make the app busy; only the work after a stop does.
      EXPECT_FALSE(f.busy());
    }
    f.TearDown();
  }
}

TEST_F(CaptureHandlerDuringStart, OtherTargetsWaitForTheStartLikeForTheRecording) {
  modes("hold", "hold");
  transcriber.block = true;
  press_into_slow_start(CaptureTarget::Paste);
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  handle_capture_shortcut(app, CaptureTarget::Display, true, "m1");
  // A release under "hold" would stop a recording of its own target, but this start belongs to
  // Paste and must not keep it as a stop.
  handle_capture_shortcut(app, CaptureTarget::Review, true, std::nullopt);
  finish_start();
  EXPECT_EQ(mic.opened(), 1);
  EXPECT_TRUE(recording());
  EXPECT_EQ(state.lock()->capture_target, CaptureTarget::Paste);
  // The ignored events have changed nothing: the release of the recording's own target still stops
  // it.
  handle_capture_shortcut(app, CaptureTarget::Paste, true, std::nullopt);
  EXPECT_TRUE(stopped_and_handed_on());
}

TEST_F(CaptureHandlerDuringStart, AReleaseDuringTheStartThatReplacesAWaitingPasteStopsIt) {
  modes("hold", "hold");
  // Sets the busy flag as well, so the press below has to dismiss the waiting paste before its
  // start can go on.
  paste_pending();
  press_into_slow_start(CaptureTarget::Paste);
  handle_capture_shortcut(app, CaptureTarget::Paste, true, std::nullopt);
  finish_start();
  EXPECT_TRUE(stopped_and_handed_on());
  EXPECT_FALSE(recording());
  EXPECT_FALSE(state.lock()->pending_paste);
}

TEST_F(CaptureHandlerDuringStart, AFailedStartTakesItsKeptStopWithIt) {
  modes("hold", "hold");
  // Set before the press, but met only after finish_start(), so the release below arrives while
  // the start still looks like any other.
  mic.build_error = "Wait timed out";
  press_into_slow_start(CaptureTarget::Review);
  handle_capture_shortcut(app, CaptureTarget::Review, true, std::nullopt);
  finish_start();
  EXPECT_FALSE(recording());
  EXPECT_EQ(phases().back(), "error");
  // A flag left set would make the next press count as an event during a start, and nothing would
  // record.
  EXPECT_FALSE(state.lock()->starting);

  // The next press records, and only its own release stops it.
  mic.build_error.reset();
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  EXPECT_TRUE(recording());
  EXPECT_EQ(mic.live_streams(), 1);
  // No request was seen, so the stop kept by the failed start was not carried over to this
  // recording.
  EXPECT_TRUE(transcriber.seen().empty());
}

}  // namespace
}  // namespace orvane
