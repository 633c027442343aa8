/*
 * Drives whole captures through handle_capture_shortcut over doubles for the microphone,
 * transcriber, delivery and overlay, then checks what each run left behind. A first press starts
 * recording and a second ends it; the transcription job goes on after that press returns, so
 * results are polled with eventually before they are read. Outcomes show up as emitted phases,
 * overlay calls, history entries and the pending paste or review in the shared state. Doubles have
 * to be set up before the press that uses them, since the job may reach them at any time
 * afterwards.
 */
#include <future>

#include "capture/capture_events.h"
#include "capture/capture_texts.h"
#include "capture_doubles.h"

namespace orvane {
namespace {

using testing::CaptureFixture;
using namespace std::chrono_literals;
using testing::eventually;

// Its members are public because the table tests also build it as a plain local object and call
// SetUp and TearDown by hand. That gives each row its own state, doubles and event loop, apart
// from the fixture gtest made for the test itself.
class CaptureJob : public CaptureFixture {
 public:
  // One whole capture in toggle mode: press, some audio, press.
  void capture(CaptureTarget target, std::optional<std::string> mode = std::nullopt) {
    handle_capture_shortcut(app, target, false, mode);
    // A failed ASSERT returns from this helper only, not from the calling test, which then carries
    // on to its own waits.
    ASSERT_TRUE(recording());
    audio.feed(std::vector<float>(960, 0.25f));
    handle_capture_shortcut(app, target, false, mode);
    // Recording is over once the second press returns, but the transcription is not, so callers
    // must wait for a phase before looking at results.
    ASSERT_FALSE(recording());
  }
  // Needs at least one state event, since back() on an empty list is undefined; call it once a
  // phase is known to have arrived.
  nlohmann::ordered_json last_state() { return events.named(kCaptureStateEvent).back().payload; }
  // Meant for polling: before the first phase arrives the list is empty, and that counts as not
  // settled rather than being read.
  bool settled(std::string_view phase) {
    auto p = phases();
    return !p.empty() && p.back() == phase;
  }
};

struct PasteCase {
  const char* name;
  DeliveryOutcome delivered;
  bool drag, auto_paste, corrected;
  // The phases that follow "recording" and "transcribing", which are the same for every row and
  // are added by the test.
  std::vector<std::string> phases_after_transcribing;
  // Compared with the end of the overlay's call list only, so earlier calls made for the recording
  // do not matter.
  std::vector<std::string> overlay_tail;
  const char* history_target;  // nullptr: none
  bool pending, busy_after;
};

// A delivered paste hides the overlay whatever the settings say. A refused one waits as
// "paste-ready" if drag or auto-paste is on; with both off nothing could pick it up later, so the
// text is displayed and goes into the history as "display".
TEST_F(CaptureJob, PasteOutcomesByDeliveryDragAndAutoPaste) {
  const PasteCase cases[] = {
      {"delivered", DeliveryOutcome::Delivered, true, true, false, {"pasting"}, {"hide"}, "paste", false, false},
      {"delivered, corrected",
       DeliveryOutcome::Delivered,
       false,
       false,
       true,
       {"pasting"},
       {"hide"},
       "paste",
       false,
       false},
      {"refused, drag on",
       DeliveryOutcome::NoTarget,
       true,
       false,
       false,
       {"pasting", "paste-ready"},
       {"show focused", "fit 93"},
       nullptr,
       true,
       true},
      {"refused, auto-paste on",
       DeliveryOutcome::InspectionUnavailable,
       false,
       true,
       true,
       {"pasting", "paste-ready"},
       {"show unfocused", "fit 93"},
       nullptr,
       true,
       true},
      {"refused, both off: shown, not lost",
       DeliveryOutcome::PasteFailed,
       false,
       false,
       false,
       {"pasting", "displayed"},
       {"show 480x200 focusable focus"},
       "display",
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureJob f;
    f.SetUp();
    f.delivery.outcome = c.delivered;
    f.transcriber.result = TranscribedText{"結果です", c.corrected};
    f.set_settings([&](AppSettings& s) {
      s.pasteDragDropEnabled = c.drag;
      s.pasteAutoPasteOnFocus = c.auto_paste;
    });
    f.capture(CaptureTarget::Paste);
    const std::string last = c.phases_after_transcribing.back();
    // The job's end, then what it left for the event loop.
    ASSERT_TRUE(eventually([&] { return !f.app->job_running(); }, 10s, 5ms));
    // Drained only after the job has ended: an earlier drain could miss a card the job posts late,
    // and the last phase would still be "pasting".
    f.main.drain();
    ASSERT_TRUE(f.settled(last));
    auto p = f.phases();
    std::vector<std::string> expected{"recording", "transcribing"};
    expected.insert(expected.end(), c.phases_after_transcribing.begin(), c.phases_after_transcribing.end());
    EXPECT_EQ(p, expected);
    // Index 2 comes after "recording" and "transcribing". The exact dump shows that this phase
    // carries no text or other member.
    EXPECT_EQ(f.events.named(kCaptureStateEvent)[2].payload.dump(), R"({"phase":"pasting"})");
    auto calls = f.overlay.calls();
    // Without this guard, end() minus the tail's length could point before the start of the list.
    ASSERT_GE(calls.size(), c.overlay_tail.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - c.overlay_tail.size(), calls.end()), c.overlay_tail);
    auto h = f.history.entries();
    // A paste still waiting has no history entry yet; it has neither been delivered nor displayed.
    if (c.history_target) {
      ASSERT_EQ(h.size(), 1u);
      EXPECT_EQ(h[0].target, c.history_target);
      EXPECT_EQ(h[0].text, "結果です");
      EXPECT_EQ(h[0].applied, c.corrected);
    } else {
      EXPECT_TRUE(h.empty());
    }
    EXPECT_EQ(f.busy(), c.busy_after);
    auto pending = f.state.lock()->pending_paste;
    EXPECT_EQ(pending.has_value(), c.pending);
    auto payload = f.last_state();
    if (last == "paste-ready") {
      // The waiting paste belongs to the overlay show that is current now; the generation is what
      // ties the two together.
      EXPECT_EQ(pending->overlay_generation, f.overlay.overlay_generation());
      EXPECT_FALSE(pending->in_use);
      // The message member appears only when there is something to report, as in the failed Escape
      // registration test below.
      EXPECT_FALSE(payload.contains("message"));
      EXPECT_EQ(payload["text"], "結果です");
      EXPECT_EQ(payload["proofreadingApplied"], c.corrected);
      EXPECT_EQ(payload["manualReason"], std::string(manual_reason_text(c.delivered)));
      EXPECT_EQ(payload["autoPasteOnFocus"], c.auto_paste);
      EXPECT_EQ(payload["dragDropEnabled"], c.drag);
      EXPECT_TRUE(f.shortcuts.is_registered("Escape"));
      // Compares the thread of every registration with the event loop's own, so a registration
      // made straight from the job's thread would fail here.
      for (auto id : f.shortcuts.register_threads()) EXPECT_EQ(id, f.main.id()) << "Escape on the event loop only";
      // With auto-paste on, something keeps checking the focus while the paste waits; one counted
      // check is enough to show that it started.
      if (c.auto_paste) {
        EXPECT_TRUE(eventually([&] { return f.delivery.focus_checks.load() > 0; }, 10s, 5ms));
      }
    }
    if (last == "displayed") {
      EXPECT_EQ(payload["text"], "結果です");
      EXPECT_EQ(payload["message"], kUndeliveredPasteText);
      EXPECT_EQ(payload["manualReason"], "paste-failed");
    }
    // Escape stays registered only while a paste waits. Its release may come after the final
    // phase, hence the polling.
    if (last != "paste-ready") {
      EXPECT_TRUE(eventually([&] { return !f.shortcuts.is_registered("Escape"); }, 10s, 5ms));
    }
    EXPECT_TRUE(f.recording_files().empty()) << "the recording file is deleted";
    // One request was made and the file existed at that moment. Together with the empty folder
    // above, this places the deletion after the transcription, not before it.
    EXPECT_EQ(f.transcriber.existed(), std::vector<bool>{true});
    f.TearDown();
  }
}

TEST_F(CaptureJob, AFailedEscapeRegistrationBecomesThePasteReadyMessage) {
  delivery.outcome = DeliveryOutcome::NoTarget;
  // Losing Escape costs only the shortcut: the paste still becomes ready and stays pending, and
  // the reason travels in the card's message.
  shortcuts.set_fail_register_one(true);
  capture(CaptureTarget::Paste);
  ASSERT_TRUE(eventually([&] { return settled("paste-ready"); }, 10s, 5ms));
  EXPECT_EQ(last_state()["message"], "Escキーを登録できませんでした: grab refused");
  EXPECT_TRUE(state.lock()->pending_paste.has_value());
}

// The paste-ready card waits for the event loop; a show that comes first
// (the next recording's, a review's) must not take it as its own card.
class CaptureJobCards : public CaptureJob {
  // Puts a CaptureCardEmitter between the services and the recorded events, so cards pass through
  // the code that stamps them with a show's generation.
  void adjust(CaptureServices& s) override {
    cards = std::make_unique<CaptureCardEmitter>(events, overlay);
    s.events = cards.get();
  }
  // Owns the emitter; the services get only its address, so it has to outlive their use of it.
  std::unique_ptr<CaptureCardEmitter> cards;
};

TEST_F(CaptureJobCards, ThePasteReadyCardNamesItsOwnShowWhenAnotherCameBeforeItWasSent) {
  delivery.outcome = DeliveryOutcome::NoTarget;
  // The transcriber is held until the event loop is blocked too. Otherwise the card could be sent
  // before the competing show takes place.
  transcriber.block = true;
  capture(CaptureTarget::Paste);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Occupies the event loop, so the paste-ready card queues up behind this task. Should an
  // assertion leave the test early, destroying the promise also makes the future ready, and the
  // loop is not stuck.
  main.post([released] { released.wait(); });
  transcriber.block = false;
  ASSERT_TRUE(eventually([&] { return state.lock()->pending_paste.has_value(); }, 10s, 5ms));
  // Read before the second show below, which moves the overlay on to another generation.
  const std::uint64_t paste_show = state.lock()->pending_paste->overlay_generation;
  (void)overlay.show_overlay_unfocused();
  ASSERT_NE(overlay.overlay_generation(), paste_show);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return settled("paste-ready"); }, 10s, 5ms));
  // The card must carry the generation stored with the paste, not the one current when the event
  // loop finally sends it.
  EXPECT_EQ(last_state()[kCardGenerationMember], paste_show);
}

TEST_F(CaptureJob, DisplayAndReviewTargets) {
  transcriber.result = TranscribedText{"表示", false};
  capture(CaptureTarget::Display, "ondavio");
  ASSERT_TRUE(eventually([&] { return settled("displayed"); }, 10s, 5ms));
  // Comparing the dump fixes the member order as well as the values, because the payload is an
  // ordered_json.
  EXPECT_EQ(last_state().dump(),
            R"({"phase":"displayed","text":"表示","message":"テキスト補正結果","proofreadingApplied":false})");
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries()[0].target, "display");
  EXPECT_EQ(overlay.calls().back(), "show 480x200 focusable focus");
  EXPECT_FALSE(busy());

  transcriber.result = TranscribedText{"メモ", true};
  capture(CaptureTarget::Review);
  ASSERT_TRUE(eventually([&] { return settled("review"); }, 10s, 5ms));
  EXPECT_EQ(last_state().dump(),
            R"({"phase":"review","text":"メモ","fileName":"2026-12-14.md","proofreadingApplied":true})");
  EXPECT_EQ(history.entries().size(), 1u) << "a review is recorded on approval, not here";
  auto review = state.lock()->pending_review;
  ASSERT_TRUE(review);
  EXPECT_EQ(review->text, "メモ");
  // A waiting review is tied to its overlay show in the same way as a waiting paste, yet unlike
  // the paste it does not keep the app busy.
  EXPECT_EQ(review->overlay_generation, overlay.overlay_generation());
  EXPECT_FALSE(busy());
  auto requests = transcriber.seen();
  EXPECT_EQ(requests[0].target, CaptureTarget::Display);
  EXPECT_EQ(requests[0].mode_id, "ondavio");
  // True because the first press named its mode; the review press passed none.
  EXPECT_TRUE(requests[0].mode_by_own_shortcut);
  EXPECT_EQ(requests[1].target, CaptureTarget::Review);
}

TEST_F(CaptureJob, ATranscriptionFailureIsReportedAfterTheFileIsGone) {
  transcriber.result = std::unexpected(std::string("文字起こしに失敗しました: 500"));
  capture(CaptureTarget::Paste);
  ASSERT_TRUE(eventually([&] { return settled("error"); }, 10s, 5ms));
  EXPECT_EQ(last_state().dump(), R"({"phase":"error","message":"文字起こしに失敗しました: 500"})");
  // Checked at once, without polling: the file must already be gone when the error phase is
  // emitted.
  EXPECT_TRUE(recording_files().empty());
  EXPECT_FALSE(busy());
  EXPECT_TRUE(delivery.delivered_texts().empty());
  EXPECT_TRUE(history.entries().empty()) << "nothing was transcribed to keep";
  // The error card hides on its own after the delay.
  EXPECT_TRUE(eventually([&] { return overlay.calls().back() == "hide-if-current"; }, 10s, 5ms));
}

TEST_F(CaptureJob, TheRecordingHoldsWhatTheMicrophoneGaveAtItsOwnRateAndLayout) {
  audio.config = InputConfig{16000, 1, SampleFormat::F32};
  std::string header;
  // Keeps the job inside the transcriber, so the recording still exists while the test reads it;
  // it is deleted once the job is through.
  transcriber.block = true;
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  audio.feed({0.5f, -0.5f});
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return transcriber.seen().size() == 1; }, 10s, 5ms));
  std::string bytes = testing::read_file(transcriber.seen()[0].recording);
  // A 44-byte WAV header plus two mono samples of 2 bytes each: 44 + 2 * 2 = 48.
  ASSERT_EQ(bytes.size(), 48u);
  // The sample rate field starts at byte 24, little-endian: 80 3e 00 00 is 0x3e80, or 16000.
  EXPECT_EQ(bytes.substr(24, 4), std::string("\x80\x3e\x00\x00", 4)) << "16 kHz";
  // Samples are scaled by 32767 and cut towards zero: 0.5 gives 16383.5, stored as 16383 (ff 3f),
  // and -0.5 gives -16383 (01 c0).
  EXPECT_EQ(bytes.substr(44), std::string("\xff\x3f\x01\xc0", 4));
  transcriber.block = false;
  ASSERT_TRUE(eventually([&] { return settled("review"); }, 10s, 5ms));
  EXPECT_EQ(sounds.plays(), (std::vector<std::string>{"start.wav@1.00", "stop.wav@1.00"}));
}

TEST_F(CaptureJob, LevelsEveryTickThenOneZero) {
  transcriber.block = true;
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  audio.feed({0.5f, -0.5f});
  // Audio is fed once but three events arrive, so the levels follow a timer and not the incoming
  // buffers.
  ASSERT_TRUE(eventually([&] { return events.named(kAudioLevelEvent).size() >= 3; }, 10s, 5ms));
  // For 0.5 and -0.5 the mean square is 0.25, so the rms is 0.5, the same as the peak.
  EXPECT_EQ(events.named(kAudioLevelEvent).back().payload.dump(), R"({"rms":0.5,"peak":0.5})");
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(
      eventually([&] { return events.named(kAudioLevelEvent).back().payload.dump() == R"({"rms":0.0,"peak":0.0})"; },
                 10s, 5ms));
  const auto count = events.named(kAudioLevelEvent).size();
  // Five level periods would be enough for more events if the emitter were still ticking.
  ASSERT_TRUE(run_time_passed(5 * app->services.timings.level_period));
  EXPECT_EQ(events.named(kAudioLevelEvent).size(), count) << "the emitter ended after its zero";
}

class CaptureJobShortLimit : public CaptureJob {
  // Short enough for the limit to strike during the test, without a second press.
  void adjust(CaptureServices& s) override { s.timings.recording_limit = std::chrono::milliseconds(150); }
};

// Only one press is made. Reaching "review" shows that the limit leads into the same transcription
// path as a second press, instead of discarding the audio.
TEST_F(CaptureJobShortLimit, AToggleRecordingLeftRunningStopsItselfAtTheLimit) {
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(recording());
  ASSERT_TRUE(eventually([&] { return settled("review"); }, 10s, 5ms));
  EXPECT_FALSE(recording());
  EXPECT_EQ(audio.live_streams(), 0) << "the microphone is closed";
}

TEST_F(CaptureJob, MicrophoneFailuresAreShownAndStoreNothing) {
  struct Case {
    // Runs after SetUp, because it changes the settings and audio double of a fixture that is
    // already prepared.
    std::function<void(CaptureJob&)> setup;
    std::string message;
  };
  const Case cases[] = {
      {[](CaptureJob& f) { f.audio.default_device.reset(); }, "利用できるマイクがありません。"},
      {[](CaptureJob& f) { f.set_settings([](AppSettings& s) { s.microphoneDevice = " システム既定のマイク"; }); },
       "選択したマイクが見つかりません。"},
      {[](CaptureJob& f) { f.set_settings([](AppSettings& s) { s.microphoneDevice = "usb mic"; }); },
       "選択したマイクが見つかりません。"},
      {[](CaptureJob& f) { f.audio.config.format = SampleFormat::I24; }, "未対応のマイク形式です: I24"},
      {[](CaptureJob& f) { f.audio.config_error = "busy"; }, "マイクの入力形式を取得できませんでした: busy"},
      {[](CaptureJob& f) { f.audio.build_error = "denied"; }, "録音を開始できませんでした: denied"},
  };
  for (const auto& c : cases) {
    CaptureJob f;
    f.SetUp();
    c.setup(f);
    handle_capture_shortcut(f.app, CaptureTarget::Review, false, std::nullopt);
    EXPECT_FALSE(f.recording()) << c.message;
    // The whole list is compared: a failed start goes straight to "error" and never announces
    // "recording".
    ASSERT_EQ(f.phases(), std::vector<std::string>{"error"}) << c.message;
    EXPECT_EQ(f.last_state()["message"], c.message);
    EXPECT_TRUE(f.sounds.plays().empty());
    f.TearDown();
  }
  // A named device is found by its exact name.
  set_settings([](AppSettings& s) { s.microphoneDevice = "USB Mic"; });
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  EXPECT_TRUE(recording());
  // The rows above used their own fixtures, so this audio double has seen a single open, on device
  // 2.
  EXPECT_EQ(audio.opened(), std::vector<int>{2});
}

// A paste without a mode of its own takes the mode marked useForPaste, even with paste correction
// off. The clipboard is read only if that correction is on or the mode was named by its own
// shortcut; an unknown id is kept as given and reads nothing.
TEST_F(CaptureJob, ModeAndClipboardContextFollowTheTarget) {
  struct Case {
    const char* name;
    CaptureTarget target;
    std::optional<std::string> mode;
    bool paste_correction;
    std::optional<std::string> expect_mode;
    bool reads_clipboard;
  };
  const Case cases[] = {
      {"paste shortcut, paste correction off", CaptureTarget::Paste, std::nullopt, false, "ondavio", false},
      {"paste shortcut, paste correction on", CaptureTarget::Paste, std::nullopt, true, "ondavio", true},
      {"the mode's own shortcut reads it anyway", CaptureTarget::Paste, "ondavio", false, "ondavio", true},
      {"display without a mode", CaptureTarget::Display, std::nullopt, false, std::nullopt, false},
      {"an unknown mode id is kept, nothing read", CaptureTarget::Display, "nope", false, "nope", false},
  };
  for (const auto& c : cases) {
    CaptureJob f;
    f.SetUp();
    f.set_settings([&](AppSettings& s) {
      s.proofreadingModes[0].useForPaste = true;
      s.proofreadingModes[0].includeClipboard = true;
      s.pasteProofreadingEnabled = c.paste_correction;
    });
    // A single press: mode, clipboard context and paste target are all settled when recording
    // starts, so they are checked while it still runs.
    handle_capture_shortcut(f.app, c.target, false, c.mode);
    EXPECT_EQ(f.state.lock()->capture_mode_id, c.expect_mode) << c.name;
    EXPECT_EQ(f.delivery.clipboard_reads.load(), c.reads_clipboard ? 1 : 0) << c.name;
    EXPECT_EQ(f.state.lock()->clipboard_context.has_value(), c.reads_clipboard) << c.name;
    EXPECT_EQ(f.state.lock()->paste_target.has_value(), c.target == CaptureTarget::Paste) << c.name;
    f.TearDown();
  }
}

TEST(ListInputDevices, DefaultLabelFirstDuplicatesAndUnreadableNamesDropped) {
  testing::FakeAudio audio;
  // This device bears the very label that heads the list, so it must not show up a second time.
  audio.devices.push_back({4, "システム既定のマイク"});
  auto list = list_input_devices(audio);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"システム既定のマイク", "Built-in Mic", "USB Mic"}));
  audio.list_error = "ALSA lib: no devices";
  EXPECT_EQ(list_input_devices(audio).error(), "ALSA lib: no devices");
}

// The state has one slot for a waiting review. When that review is replaced, or dismissed beneath
// another card, its text must still end up in the history; each row takes a different route there.
TEST_F(CaptureJob, AWaitingReviewThatGoesUnseenIsKeptInTheHistory) {
  struct Case {
    const char* name;
    // Runs once the first review waits; leaves it gone from the slot.
    std::function<void(CaptureJob&)> after_first;
  };
  // Takes the fixture as an argument and hides the member of the same name, which would look at
  // the outer fixture instead of the row's.
  auto settled = [](CaptureJob& f, std::string_view phase) {
    auto p = f.phases();
    return !p.empty() && p.back() == phase;
  };
  // Two presses with no audio in between; the transcriber double answers with its preset result
  // all the same.
  auto dictate = [](CaptureJob& f, CaptureTarget target, std::optional<std::string> mode) {
    handle_capture_shortcut(f.app, target, false, mode);
    handle_capture_shortcut(f.app, target, false, mode);
  };
  const Case cases[] = {
      {"a correction mode's own review shortcut records over it",
       [&](CaptureJob& f) {
         // Changed only once the first review is waiting, so the two texts cannot be mixed up.
         f.transcriber.result = TranscribedText{"二つ目", false};
         dictate(f, CaptureTarget::Review, "memo");
         ASSERT_TRUE(eventually(
             [&] {
               // One lock covers both reads, so the job cannot empty or replace the slot between
               // the test for a value and its use.
               auto g = f.state.lock();
               return g->pending_review && g->pending_review->text == "二つ目";
             },
             10s, 5ms));
       }},
      {"another capture hides it, then the main shortcut records a new one",
       [&](CaptureJob& f) {
         f.transcriber.result = TranscribedText{"貼った文", false};
         dictate(f, CaptureTarget::Paste, std::nullopt);
         // Waits for the paste to be delivered and for busy to clear, so that the next press
         // starts a new recording.
         ASSERT_TRUE(eventually([&] { return !f.delivery.delivered_texts().empty() && !f.busy(); }, 10s, 5ms));
         f.transcriber.result = TranscribedText{"二つ目", false};
         dictate(f, CaptureTarget::Review, std::nullopt);
         ASSERT_TRUE(eventually(
             [&] {
               auto g = f.state.lock();
               return g->pending_review && g->pending_review->text == "二つ目";
             },
             10s, 5ms));
         EXPECT_TRUE(f.review.saved.empty()) << "the hidden review is not approved blindly";
       }},
      {"another card is dismissed over it",
       [&](CaptureJob& f) {
         f.transcriber.result = TranscribedText{"表示した文", false};
         dictate(f, CaptureTarget::Display, "show");
         ASSERT_TRUE(eventually([&] { return settled(f, "displayed"); }, 10s, 5ms));
         // Dismisses the displayed card, and the review hidden under it leaves its slot as well.
         ASSERT_TRUE(dismiss_pending_delivery(f.app));
         EXPECT_FALSE(f.state.lock()->pending_review);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureJob f;
    f.SetUp();
    f.transcriber.result = TranscribedText{"一つ目", true};
    dictate(f, CaptureTarget::Review, std::nullopt);
    ASSERT_TRUE(eventually([&] { return settled(f, "review"); }, 10s, 5ms));
    c.after_first(f);
    ASSERT_TRUE(eventually(
        [&] {
          auto entries = f.history.entries();
          return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.text == "一つ目"; });
        },
        10s, 5ms));
    for (const auto& e : f.history.entries()) {
      // The second and third rows also leave entries for their own captures, which are not under
      // test here.
      if (e.text != "一つ目") continue;
      EXPECT_EQ(e.target, "display");
      // Only the first result was marked as corrected, so the flag must have travelled with the
      // review's text and not come from a later capture.
      EXPECT_TRUE(e.applied);
    }
    f.TearDown();
  }
}

}  // namespace
}  // namespace orvane
