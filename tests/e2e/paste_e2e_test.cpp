// Whole dictations that end in another application, on a desktop of the
// test's own (Xvfb, openbox, a D-Bus session with the accessibility bus):
// the Control+Super chord, speech, the chord again, and the transcript in a
// zenity entry and in the history; the transcript as the line a shell in
// xterm reads, with the user's copy kept by a clipboard manager once the
// program has quit; a paste refused by a read-only field that waits
// until the user clicks into an entry, which then receives it; and a
// window that takes the focus but never fetches the text, which leaves the
// dictation waiting or shown, never recorded as pasted, as does a
// clipboard owner that has hung, which keeps its copy.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include "e2e/dictation_session.h"
#include "support/private_desktop.h"
#include "text_delivery/clipboard_manager_stand_in.h"
#include "text_delivery/scripted_owner.h"

namespace orvane {
namespace {

using namespace e2e;
using testing::PrivateDesktop;

constexpr const char* kChord = "ctrl+super";  // toggle: once to start, once to stop

class PasteDictation : public Dictation {
 protected:
  void SetUp() override {
    Dictation::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"Xvfb", "openbox", "zenity", "dbus-daemon"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    desktop_ = std::make_unique<PrivateDesktop>();
    ASSERT_TRUE(desktop_->ready()) << desktop_->log();
    // The program, xdotool and the pictures all use this desktop.
    desktop_->adopt();
  }

  // The stand-in speech server answering every recording with the sentence.
  void write_settings(DictationSession& session, const std::string& delivery_mode, bool auto_paste, bool drag = false) {
    AppSettings s = session.stand_in_settings(FAKE_WHISPER_SERVER, kSpokenAnswer);
    s.pasteDeliveryMode = delivery_mode;
    s.pasteAutoPasteOnFocus = auto_paste;
    s.pasteDragDropEnabled = drag;
    session.write_settings(s);
  }

  // A zenity dialog on the desktop, shown; its answer goes to `answer`.
  Window dialog(std::vector<std::string> argv, pid_t& pid, const std::filesystem::path& answer = "/dev/null") {
    pid = desktop_->start(std::move(argv), {}, answer);
    return desktop_->wait_window_of(pid);
  }

  Window active_window() {
    const auto out = run_capture("xdotool getactivewindow 2>/dev/null");
    return out.empty() ? 0 : std::stoul(out);
  }

  // The paste-ready card of a paste that waits for a drag: the compact
  // window, given the focus. Its height says nothing: the page sizes it to
  // the drawn card, as small as the recording's for a short text.
  std::optional<std::string> paste_ready_card(const DictationSession& session) {
    std::optional<std::string> ready;
    const bool shown = eventually([&] {
      const Window active = active_window();
      for (const auto& w : windows_of(session.program(), true))
        if (auto g = geometry(w); g && compact(*g) && std::stoul(w) == active) ready = w;
      return ready.has_value();
    });
    if (!shown)
      (void)save_window_png(std::to_string(DefaultRootWindow(desktop_->x())),
                            std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-paste-ready-screen.png");
    return ready;
  }

  // Records with the chord while `target` has the focus: the program is
  // started, the chord pressed, the sentence spoken, the chord pressed again.
  void dictate(DictationSession& session) {
    auto microphone = microphone_for(session);
    ASSERT_TRUE(microphone);
    ASSERT_TRUE(start_recording(session, kChord));
    microphone->speak();
    ASSERT_TRUE(eventually([&] { return microphone->spoken_with_silence(1s); }));
    run_capture(std::string("xdotool key --clearmodifiers ") + kChord);
    ASSERT_TRUE(eventually([&] { return read_file(session.server_log()).find("\"inference\"") != std::string::npos; }))
        << "the speech server got no request\n"
        << session.log_tail();
  }

  // Enter ends the dialog, which prints what its entry holds.
  std::string answer_of(pid_t pid, const std::filesystem::path& answer) {
    run_capture("xdotool key Return");
    if (!desktop_->wait_exit(pid)) return "(the dialog did not end)";
    return read_file(answer);
  }

  std::unique_ptr<PrivateDesktop> desktop_;
};

TEST_F(PasteDictation, TheChordPastesTheTranscriptIntoTheFocusedEntry) {
  DictationSession session;
  write_settings(session, "simple", false);
  pid_t pid = -1;
  const auto answer = session.dir() / "answer.txt";
  const Window entry = dialog({"zenity", "--entry", "--title=Notiz", "--text=Diktat"}, pid, answer);
  ASSERT_NE(entry, 0u) << desktop_->log();
  ASSERT_TRUE(eventually([&] { return active_window() == entry; }, 20s));

  ASSERT_NO_FATAL_FAILURE(dictate(session));
  std::optional<std::string> stored;
  ASSERT_TRUE(eventually([&] { return (stored = history_text(session, "paste")).has_value(); })) << session.log_tail();
  EXPECT_EQ(*stored, kSpokenAnswer);
  EXPECT_TRUE(eventually([&] { return hidden(session.program()); })) << "the overlay stays after the paste";
  EXPECT_TRUE(
      save_window_png(std::to_string(entry), std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-pasted-entry.png"));
  EXPECT_EQ(answer_of(pid, answer), std::string(kSpokenAnswer) + "\n");
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

TEST_F(PasteDictation, TheShellInATerminalReadsTheTranscriptAndTheCopyOutlivesTheProgram) {
  for (const char* tool : {"xterm", "xclip"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  testing::ClipboardManagerStandIn manager(desktop_->display());
  ASSERT_TRUE(manager.ready());
  const auto copy = desktop_->dir() / "copy.txt";
  testing::write_file(copy, "the user's copy");
  desktop_->run("xclip -selection clipboard -i " + copy.string() + " >/dev/null 2>&1");
  ASSERT_TRUE(eventually([&] { return desktop_->clipboard_owner() != 0; }));

  DictationSession session;
  write_settings(session, "simple", false);
  const auto ready = session.dir() / "ready", line = session.dir() / "line";
  const pid_t pid = desktop_->start({"xterm", "-u8", "-e", "bash", "--norc", "--noprofile", "-c",
                                     "touch " + ready.string() + "; read -r -e line; printf %s \"$line\" > " +
                                         line.string() + ".part; mv " + line.string() + ".part " + line.string()},
                                    {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
  const Window terminal = desktop_->wait_window_of(pid);
  ASSERT_NE(terminal, 0u) << desktop_->log();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready) && active_window() == terminal; }, 20s));

  ASSERT_NO_FATAL_FAILURE(dictate(session));
  std::optional<std::string> stored;
  ASSERT_TRUE(eventually([&] { return (stored = history_text(session, "paste")).has_value(); })) << session.log_tail();
  EXPECT_TRUE(eventually([&] { return hidden(session.program()); })) << "the overlay stays after the paste";
  run_capture("xdotool key Return");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(line); })) << "the shell read no line";
  EXPECT_EQ(read_file(line), kSpokenAnswer);

  EXPECT_EQ(session.stop(), 128 + SIGTERM);
  EXPECT_EQ(desktop_->clipboard_owner(), manager.window()) << "nobody kept the copy";
  EXPECT_EQ(run_capture("xclip -selection clipboard -o 2>/dev/null"), "the user's copy");
}

TEST_F(PasteDictation, ARefusedPasteWaitsAndGoesIntoTheEntryTheUserClicks) {
  DictationSession session;
  write_settings(session, "uia", true, true);
  pid_t entry_pid = -1, viewer_pid = -1;
  const auto answer = session.dir() / "answer.txt";
  const Window entry = dialog({"zenity", "--entry", "--title=Ziel", "--text=Hierhin"}, entry_pid, answer);
  ASSERT_NE(entry, 0u) << desktop_->log();
  // Apart from the viewer, which comes up centred too.
  run_capture("xdotool windowmove " + std::to_string(entry) + " 40 40");
  const auto text = session.dir() / "text.txt";
  testing::write_file(text, "nur lesen");
  // The newest window gets the focus: the read-only view is where the
  // dictation starts, and its paste is refused.
  const Window viewer = dialog({"zenity", "--text-info", "--title=Lesen", "--filename=" + text.string()}, viewer_pid);
  ASSERT_NE(viewer, 0u);
  ASSERT_TRUE(eventually([&] { return active_window() == viewer; }, 20s));

  ASSERT_NO_FATAL_FAILURE(dictate(session));
  const auto ready = paste_ready_card(session);
  ASSERT_TRUE(ready) << session.log_tail();
  EXPECT_EQ(history_count(session, "paste"), 0u);
  (void)save_settled_window_png(*ready, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-refused-paste-ready.png");

  // The user clicks into the entry's window.
  auto g = geometry(std::to_string(entry));
  ASSERT_TRUE(g);
  run_capture("xdotool mousemove --window " + std::to_string(entry) + " " + std::to_string(g->width / 2) + " " +
              std::to_string(g->height / 2) + " click 1");
  std::optional<std::string> stored;
  const bool pasted = eventually([&] { return (stored = history_text(session, "paste")).has_value(); });
  if (!pasted) {
    (void)save_window_png(std::to_string(DefaultRootWindow(desktop_->x())),
                          std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-auto-paste-screen.png");
  }
  ASSERT_TRUE(pasted) << "active " << active_window() << " entry " << entry << "\n" << session.log_tail();
  EXPECT_EQ(*stored, kSpokenAnswer);
  EXPECT_TRUE(eventually([&] { return hidden(session.program()); }));
  EXPECT_TRUE(
      save_window_png(std::to_string(entry), std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-auto-pasted-entry.png"));
  EXPECT_EQ(answer_of(entry_pid, answer), std::string(kSpokenAnswer) + "\n") << "pasted exactly once";
  EXPECT_EQ(history_count(session, "paste"), 1u);
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// xlogo takes the focus and the keys but never asks for the clipboard.
class UnfetchedPaste : public PasteDictation, public ::testing::WithParamInterface<bool> {
 protected:
  // Its window, found by its class on the desktop's own connection: xlogo
  // does not name its process on it.
  Window logo() {
    desktop_->start({"xlogo"});
    Display* d = desktop_->x();
    const auto find = [&]() -> Window {
      Window root, parent, *tops = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &tops, &n)) return 0;
      std::vector<Window> todo(tops, tops + n);
      if (tops) XFree(tops);
      // The client is the top level itself or a child of the frame.
      for (std::size_t i = 0; i < todo.size(); ++i) {
        XClassHint hint{};
        if (XGetClassHint(d, todo[i], &hint)) {
          const bool found = hint.res_name && std::string(hint.res_name) == "xlogo";
          if (hint.res_name) XFree(hint.res_name);
          if (hint.res_class) XFree(hint.res_class);
          XWindowAttributes attrs;
          if (found && XGetWindowAttributes(d, todo[i], &attrs) && attrs.map_state == IsViewable) return todo[i];
        }
        if (i < n) {
          Window* kids = nullptr;
          unsigned k = 0;
          if (XQueryTree(d, todo[i], &root, &parent, &kids, &k)) {
            todo.insert(todo.end(), kids, kids + k);
            if (kids) XFree(kids);
          }
        }
      }
      return 0;
    };
    Window w = 0;
    eventually([&] { return (w = find()) != 0; }, 30s);
    return w;
  }
};

TEST_P(UnfetchedPaste, TheDictationIsNotRecordedAsPasted) {
  const bool drag = GetParam();
  if (!have("xlogo")) GTEST_SKIP() << "xlogo is not installed";
  DictationSession session;
  write_settings(session, "simple", false, drag);
  const Window target = logo();
  ASSERT_NE(target, 0u) << desktop_->log();
  ASSERT_TRUE(eventually([&] { return active_window() == target; }, 20s));

  ASSERT_NO_FATAL_FAILURE(dictate(session));
  if (drag) {
    // The paste-ready card, with the text to drag or dismiss.
    const auto ready = paste_ready_card(session);
    ASSERT_TRUE(ready) << read_file(session.app_data() / "history.json") << "\n" << session.log_tail();
    (void)save_settled_window_png(*ready, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-unfetched-paste-ready.png");
  } else {
    // Nowhere for it to wait: shown, and kept in the history.
    std::optional<std::string> stored;
    ASSERT_TRUE(eventually([&] { return (stored = history_text(session, "display")).has_value(); }))
        << session.log_tail();
    EXPECT_EQ(*stored, kSpokenAnswer);
  }
  EXPECT_EQ(history_count(session, "paste"), 0u);
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
  EXPECT_EQ(history_count(session, "paste"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Xlogo, UnfetchedPaste, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "drag_enabled" : "nowhere_to_wait"; });

// The application that holds the user's copy has hung and answers nothing:
// the paste is not made, the dictation waits on the card or, with nowhere to
// wait, is shown, and the copy stays with its owner.
class HungClipboardOwner : public PasteDictation, public ::testing::WithParamInterface<bool> {};

TEST_P(HungClipboardOwner, TheDictationIsNotLostAndTheCopyStaysWithItsOwner) {
  const bool drag = GetParam();
  DictationSession session;
  write_settings(session, "simple", false, drag);
  pid_t pid = -1;
  const Window entry = dialog({"zenity", "--entry", "--title=Notiz", "--text=Diktat"}, pid);
  ASSERT_NE(entry, 0u) << desktop_->log();
  ASSERT_TRUE(eventually([&] { return active_window() == entry; }, 20s));
  testing::ScriptedOwner hung(desktop_->display(), {.targets = {{"UTF8_STRING", "UTF8_STRING", "the user's copy"}},
                                                    .delay = std::chrono::hours(1)});
  ASSERT_TRUE(hung.ready());

  ASSERT_NO_FATAL_FAILURE(dictate(session));
  if (drag) {
    const auto ready = paste_ready_card(session);
    ASSERT_TRUE(ready) << session.log_tail();
    (void)save_settled_window_png(*ready,
                                  std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-hung-owner-paste-ready.png");
  } else {
    std::optional<std::string> stored;
    ASSERT_TRUE(eventually([&] { return (stored = history_text(session, "display")).has_value(); }))
        << session.log_tail();
    EXPECT_EQ(*stored, kSpokenAnswer);
  }
  EXPECT_EQ(history_count(session, "paste"), 0u);
  EXPECT_EQ(desktop_->clipboard_owner(), hung.window()) << "the copy is no longer its owner's";
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
  EXPECT_FALSE(hung.cleared()) << "the selection was taken from its owner";
}

INSTANTIATE_TEST_SUITE_P(Silent, HungClipboardOwner, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "drag_enabled" : "nowhere_to_wait"; });

}  // namespace
}  // namespace orvane
