// Delivery into real applications on a desktop of the test's own: GTK
// dialogs, a text editor and terminals running a shell receive the paste,
// the user's clipboard (text or image) and PRIMARY come back whole and as
// their owners offered them, a copy made meanwhile is kept, only the
// dictation carries the secret mark, the given-back copy goes to the
// clipboard manager when we close, and the "uia" mode judges the focused
// control through the accessibility bus.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "support/private_desktop.h"
#include "text_delivery/clipboard_manager_stand_in.h"
#include "text_delivery/scripted_owner.h"
#include "text_delivery/x11/x11_text_delivery.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::PrivateDesktop;

constexpr const char* kDictation = "音声入力のテスト、二行目なし。";

bool have_tools() {
  for (const char* tool : {"Xvfb", "openbox", "zenity", "xclip", "xdotool", "dbus-daemon"})
    if (!testing::have_program(tool)) return false;
  return true;
}

// Counts the accessibility probes of a delivery on the real bus.
class CountingFocus : public x11::AccessibleFocus {
 public:
  bool probe_focused_object(pid_t pid, EditabilityProbe& probe, bool& terminal) override {
    ++probes;
    return real.probe_focused_object(pid, probe, terminal);
  }
  x11::AtspiFocus real;
  std::atomic<int> probes{0};
};

class Delivery : public ::testing::Test {
 protected:
  void start(testing::DesktopOptions options = {}, DeliveryWaits waits = {}) {
    if (!have_tools()) GTEST_SKIP() << "the desktop test programs are not installed";
    desktop_ = std::make_unique<PrivateDesktop>(options);
    ASSERT_TRUE(desktop_->ready()) << desktop_->log();
    desktop_->adopt();
    auto focus = std::make_unique<CountingFocus>();
    focus_ = focus.get();
    auto created = X11TextDelivery::create(std::move(focus), waits, desktop_->display().c_str());
    ASSERT_TRUE(created) << created.error();
    delivery_ = std::move(*created);
  }

  Window owner_of(const char* selection) {
    Display* d = desktop_->x();
    return XGetSelectionOwner(d, XInternAtom(d, selection, False));
  }

  // Copies `bytes` as `type` with xclip, which serves it until another
  // client takes the selection.
  void copy_with_xclip(const std::string& bytes, const std::string& type = "UTF8_STRING",
                       const char* selection = "CLIPBOARD") {
    const auto file = desktop_->dir() / ("copy-" + std::to_string(copies_++));
    testing::write_file(file, bytes);
    const Window before = owner_of(selection);
    desktop_->run(std::string("xclip -selection ") + selection + " -t " + type + " -i " + file.string() +
                  " >/dev/null 2>&1");
    ASSERT_TRUE(eventually([&] { return owner_of(selection) != before && owner_of(selection) != 0; }, 20s, 10ms));
  }

  // What another client gets for `type`, bytes as they are.
  std::string paste_out(const std::string& type = "UTF8_STRING", const char* selection = "CLIPBOARD") {
    const auto file = desktop_->dir() / "pasted";
    std::filesystem::remove(file);
    desktop_->run(std::string("xclip -selection ") + selection + " -t '" + type + "' -o > " + file.string());
    return testing::read_file(file);
  }

  // The shown window of WM_CLASS instance `instance`, for programs that do
  // not name their process on their windows; 0 when none comes.
  Window window_of_instance(const std::string& instance) {
    Window w = 0;
    eventually(
        [&] {
          const auto out = desktop_->run("xdotool search --onlyvisible --classname '^" + instance + "$' | head -n 1");
          w = out.empty() ? 0 : std::stoul(out);
          return w != 0;
        },
        // A fresh Wine prefix on a loaded machine takes far longer than 30 s.
        120s, 10ms);
    return w;
  }

  // A Tk entry with the focus whose paste key runs `on_paste` (Tcl, beside
  // `procs`) instead of pasting; `note file text` writes a file whole. 0
  // when none comes.
  Window tk_entry(const std::string& instance, const std::string& on_paste, const std::string& procs = "") {
    const auto script = desktop_->dir() / (instance + ".tcl"), ready = desktop_->dir() / (instance + ".ready");
    testing::write_file(script,
                        "proc note {file text} { set f [open $file.part w]; fconfigure $f -encoding utf-8; "
                        "puts -nonewline $f $text; close $f; file rename -force $file.part $file }\n" +
                            procs +
                            "\nentry .e; pack .e; focus .e\n"
                            "bind .e <<Paste>> { " +
                            on_paste +
                            "; break }\n"
                            "after idle { close [open " +
                            ready.string() + " w] }\n");
    desktop_->start({"wish", script.string(), "-name", instance}, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
    const Window w = window_of_instance(instance);
    if (w == 0 || !eventually([&] { return std::filesystem::exists(ready); }, 30s, 10ms) || !focused(w)) return 0;
    return w;
  }

  // Brings `w` to the front and waits until it has the focus.
  bool focused(Window w) {
    delivery_->bring_window_to_front(w);
    return eventually([&] { return delivery_->foreground_window() == w; }, 20s, 10ms);
  }

  // A zenity entry dialog with the focus; its answer goes to `answer`.
  Window entry_dialog(pid_t& pid, const std::filesystem::path& answer, std::vector<std::string> env = {}) {
    pid = desktop_->start({"zenity", "--entry", "--title=Ziel", "--text=Eingabe"}, std::move(env), answer);
    Window w = desktop_->wait_window_of(pid);
    if (w == 0) return 0;
    delivery_->bring_window_to_front(w);
    eventually([&] { return delivery_->foreground_window() == w; }, 20s, 10ms);
    return w;
  }

  // Enter ends the dialog, which prints what its entry holds.
  std::string answer_of(pid_t pid, const std::filesystem::path& answer) {
    desktop_->run("xdotool key Return");
    if (!desktop_->wait_exit(pid)) return "(the dialog did not end)";
    return testing::read_file(answer);
  }

  std::unique_ptr<PrivateDesktop> desktop_;
  std::unique_ptr<X11TextDelivery> delivery_;
  CountingFocus* focus_ = nullptr;
  int copies_ = 0;
};

class DeliveryOnDesktop : public Delivery, public ::testing::WithParamInterface<bool> {};

// The same paste with openbox and with no window manager at all.
TEST_P(DeliveryOnDesktop, PastesIntoAZenityEntryAndGivesTheClipboardBack) {
  start({.window_manager = GetParam(), .accessibility = false});
  copy_with_xclip("what the user had copied");
  pid_t pid = -1;
  const auto answer = desktop_->dir() / "answer.txt";
  const Window w = entry_dialog(pid, answer);
  ASSERT_NE(w, 0u) << desktop_->log();
  EXPECT_EQ(delivery_->foreground_window(), w) << "the client window, not a frame";

  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  EXPECT_EQ(paste_out(), "what the user had copied");
  EXPECT_EQ(answer_of(pid, answer), std::string(kDictation) + "\n");
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DeliveryOnDesktop, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openbox" : "none"; });

TEST_F(Delivery, OutcomesWithoutATargetOrText) {
  start({.window_manager = true, .accessibility = false});
  copy_with_xclip("kept");
  const Window owner = desktop_->clipboard_owner();
  EXPECT_EQ(delivery_->deliver_text(" \t\u3000", 123, "simple"), DeliveryOutcome::PasteFailed);
  EXPECT_EQ(delivery_->deliver_text(kDictation, std::nullopt, "simple"), DeliveryOutcome::NoTarget);
  EXPECT_EQ(delivery_->deliver_text(kDictation, 0, "uia"), DeliveryOutcome::NoTarget);
  EXPECT_EQ(desktop_->clipboard_owner(), owner) << "the clipboard was touched";
  auto blank = delivery_->paste_text("  ", true, 123, [] { return true; });
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "貼り付ける本文が空です。");
}

TEST_F(Delivery, PastesIntoMousepadAndKeepsAnImageCopiedByAnotherClient) {
  if (!testing::have_program("mousepad")) GTEST_SKIP() << "mousepad is not installed";
  start({.window_manager = true, .accessibility = false});
  // Larger than one request, so both xclip's answer and ours come in pieces.
  std::string image = "\x89PNG\r\n\x1a\n";
  std::mt19937 random(7);
  while (image.size() < 700 * 1024) image.push_back(static_cast<char>(random()));
  copy_with_xclip(image, "image/png");

  const auto file = desktop_->dir() / "note.txt";
  testing::write_file(file, "");
  const pid_t editor = desktop_->start({"mousepad", "--disable-server", file.string()});
  const Window w = desktop_->wait_window_of(editor);
  ASSERT_NE(w, 0u) << desktop_->log();
  delivery_->bring_window_to_front(w);
  ASSERT_TRUE(eventually([&] { return delivery_->foreground_window() == w; }, 20s, 10ms));

  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  EXPECT_NE(paste_out("TARGETS").find("image/png"), std::string::npos);
  EXPECT_TRUE(paste_out("image/png") == image) << "the image changed";
  desktop_->run("xdotool key ctrl+s");
  EXPECT_TRUE(eventually([&] { return testing::read_file(file) == kDictation; }, 20s, 10ms))
      << testing::read_file(file);
}

TEST_F(Delivery, ACopyMadeDuringTheWaitIsNotOverwritten) {
  // The target never fetches, and the wait for it is beyond the test's
  // patience here: the copy is what ends it.
  start({.window_manager = true, .accessibility = false}, DeliveryWaits{.fetch_bound = 10min});
  copy_with_xclip("before");
  // A dialog without a text field.
  const pid_t pid = desktop_->start({"zenity", "--info", "--text=Hinweis"});
  const Window w = desktop_->wait_window_of(pid);
  ASSERT_NE(w, 0u);
  std::atomic<bool> done{false};
  DeliveryOutcome outcome{};
  std::thread paste([&] {
    outcome = delivery_->deliver_text(kDictation, w, "simple");
    done = true;
  });
  const Window ours = delivery_->clipboard().owner_window();
  EXPECT_TRUE(eventually([&] { return desktop_->clipboard_owner() == ours || done; }, 20s, 10ms));
  copy_with_xclip("copied meanwhile");
  EXPECT_TRUE(eventually([&] { return done.load(); }, 120s, 10ms)) << "the copy did not end the wait";
  paste.join();
  EXPECT_EQ(outcome, DeliveryOutcome::PasteFailed) << "nothing took the dictation";
  EXPECT_EQ(paste_out(), "copied meanwhile");
}

TEST_F(Delivery, ReadsTheOwnersTextButNothingMarkedSecretOrUnanswered) {
  start({.window_manager = false, .accessibility = false});
  EXPECT_EQ(delivery_->read_clipboard_text(), std::nullopt) << "no owner";

  // Large enough to come in pieces.
  const std::string big(600 * 1024, 'a');
  copy_with_xclip(big);
  EXPECT_EQ(delivery_->read_clipboard_text(), big);
  copy_with_xclip("  \n ");
  EXPECT_EQ(delivery_->read_clipboard_text(), std::nullopt) << "blank";

  // Another client that marks its text secret, as password managers do.
  auto other = x11::X11Clipboard::open(desktop_->display().c_str());
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->own(x11::text_content("hunter2", true)));
  EXPECT_EQ(paste_out(), "hunter2");
  EXPECT_EQ(paste_out("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(delivery_->read_clipboard_text(), std::nullopt);

  // An owner that never answers.
  Display* silent = XOpenDisplay(desktop_->display().c_str());
  Window mute = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), mute, CurrentTime);
  XSync(silent, False);
  EXPECT_EQ(delivery_->read_clipboard_text(), std::nullopt);
  XCloseDisplay(silent);

  // Our own paste text is served whole to others, in pieces when large.
  auto owned = delivery_->clipboard().own(x11::text_content(big));
  ASSERT_TRUE(owned);
  EXPECT_TRUE(paste_out() == big);
  EXPECT_EQ(delivery_->read_clipboard_text(), big) << "our own content, read without a round trip";
}

TEST_F(Delivery, UiaModeJudgesTheFocusedControl) {
  start({.window_manager = true, .accessibility = true});
  copy_with_xclip("earlier");

  // A read-only text view: refused after every probe.
  const auto text = desktop_->dir() / "text.txt";
  testing::write_file(text, "nur lesen");
  const pid_t viewer = desktop_->start({"zenity", "--text-info", "--filename=" + text.string()});
  Window w = desktop_->wait_window_of(viewer);
  ASSERT_NE(w, 0u);
  delivery_->bring_window_to_front(w);
  ASSERT_TRUE(eventually([&] { return delivery_->probe_focused_control_editability(w) == Editability::NotEditable; },
                         20s, 10ms))
      << desktop_->log();
  focus_->probes = 0;
  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "uia"), DeliveryOutcome::NoTarget);
  EXPECT_EQ(focus_->probes.load(), 4);
  EXPECT_EQ(paste_out(), "earlier");

  // An application that does not speak to the accessibility bus.
  pid_t mute_pid = -1;
  const auto mute_answer = desktop_->dir() / "mute.txt";
  w = entry_dialog(mute_pid, mute_answer, {"NO_AT_BRIDGE=1"});
  ASSERT_NE(w, 0u);
  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "uia"), DeliveryOutcome::InspectionUnavailable);
  EXPECT_EQ(answer_of(mute_pid, mute_answer), "\n") << "nothing was pasted";

  // An editable entry.
  pid_t pid = -1;
  const auto answer = desktop_->dir() / "answer.txt";
  w = entry_dialog(pid, answer);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(
      eventually([&] { return delivery_->probe_focused_control_editability(w) == Editability::Editable; }, 20s, 10ms));
  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "uia"), DeliveryOutcome::Delivered);
  EXPECT_EQ(answer_of(pid, answer), std::string(kDictation) + "\n");
  EXPECT_EQ(paste_out(), "earlier");
}

TEST_F(Delivery, WithoutTheAccessibilityBusTheControlIsUndecided) {
  start({.window_manager = true, .accessibility = false});
  pid_t pid = -1;
  const auto answer = desktop_->dir() / "answer.txt";
  const Window w = entry_dialog(pid, answer);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(delivery_->probe_focused_control_editability(w), Editability::Undecided);
  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "uia"), DeliveryOutcome::InspectionUnavailable);
}

TEST_F(Delivery, AFocusChangeDuringTheWaitRefusesAndGivesTheClipboardBack) {
  start({.window_manager = true, .accessibility = false});
  copy_with_xclip("earlier");
  pid_t first = -1, second = -1;
  const auto a = desktop_->dir() / "a.txt", b = desktop_->dir() / "b.txt";
  const Window other = entry_dialog(second, b);
  const Window w = entry_dialog(first, a);
  ASSERT_NE(w, 0u);
  ASSERT_NE(other, 0u);
  const Window ours = delivery_->clipboard().owner_window();
  // The user moves the focus once the dictation is on the clipboard, in
  // the wait before the second check.
  const auto focus_check = [&] {
    if (desktop_->clipboard_owner() == ours && delivery_->foreground_window() == w) {
      desktop_->run("xdotool windowactivate " + std::to_string(other));
      eventually([&] { return delivery_->foreground_window() == other; }, 20s, 10ms);
    }
    return delivery_->foreground_window() == w;
  };
  const auto result = delivery_->paste_text(kDictation, true, w, focus_check);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "貼り付け先のフォーカスが変更されました。");
  EXPECT_EQ(paste_out(), "earlier");
  EXPECT_EQ(answer_of(second, b), "\n");
}

// A window manager that is slow to answer (stopped here until the test sees
// the input focus on the target, as a busy machine delays it) only delays
// the paste; the refusal of a real focus change is the test above.
TEST_F(Delivery, AWindowManagerSlowToAnswerDelaysThePasteButDoesNotRefuseIt) {
  start({.window_manager = true, .accessibility = false}, DeliveryWaits{.focus_answer = 30s});
  copy_with_xclip("earlier");
  pid_t pid = -1, other_pid = -1;
  const auto answer = desktop_->dir() / "answer.txt", other_answer = desktop_->dir() / "other.txt";
  const Window w = entry_dialog(pid, answer);
  const Window other = entry_dialog(other_pid, other_answer);
  ASSERT_NE(w, 0u);
  ASSERT_NE(other, 0u);
  ASSERT_EQ(delivery_->foreground_window(), other);
  // Whether the server's input focus is inside `w`'s top-level window.
  const auto input_focus_in_w = [&] {
    Display* d = desktop_->x();
    const auto top = [&](Window x) {
      while (x != None && x != PointerRoot) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, x, &root, &parent, &kids, &n)) return Window{None};
        if (kids) XFree(kids);
        if (parent == root) return x;
        x = parent;
      }
      return Window{None};
    };
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus != None && top(focus) == top(w);
  };

  const pid_t wm = desktop_->window_manager();
  ASSERT_GT(wm, 0);
  ASSERT_EQ(kill(wm, SIGSTOP), 0);
  std::atomic<bool> done{false};
  DeliveryOutcome outcome{};
  std::thread paste([&] {
    outcome = delivery_->deliver_text(kDictation, w, "simple");
    done = true;
  });
  // Our own focus request reached the target; the window manager has not
  // answered yet. A delivery that judged by the window manager's stale
  // answer gives up within its activation wait; far past that it must
  // still be waiting.
  const bool focused_first = eventually([&] { return input_focus_in_w() || done; }, 20s, 10ms) && !done;
  const bool judged_early = eventually([&] { return done.load(); }, 5s, 10ms);
  kill(wm, SIGCONT);
  paste.join();
  EXPECT_TRUE(focused_first);
  EXPECT_FALSE(judged_early) << "the paste was judged before the window manager answered";
  EXPECT_EQ(outcome, DeliveryOutcome::Delivered);
  EXPECT_EQ(answer_of(pid, answer), std::string(kDictation) + "\n");
  EXPECT_EQ(paste_out(), "earlier");
}

// Editors whose Ctrl+V is a command of their own, each with a fresh home
// and no configuration: the dictation must be exactly the text the editor
// holds afterwards (each writes its buffer to `out` on every change), and
// the user's clipboard and PRIMARY come back.
struct Editor {
  const char* name;
  std::function<std::vector<std::string>(const std::string& out, const std::string& ready)> command;
  std::string written;  // what `out` holds for the dictation
};

void PrintTo(const Editor& editor, std::ostream* out) { *out << editor.name; }

class EditorDelivery : public Delivery, public ::testing::WithParamInterface<Editor> {};

TEST_P(EditorDelivery, TheEditorHoldsTheDictation) {
  const Editor& editor = GetParam();
  const std::string program = editor.command("", "")[0];
  if (!testing::have_program(program.c_str())) GTEST_SKIP() << program << " is not installed";
  start({.window_manager = true, .accessibility = false});
  const auto argv = editor.command((desktop_->dir() / "out").string(), (desktop_->dir() / "ready").string());
  copy_with_xclip("the user's copy");
  copy_with_xclip("the user's selection", "UTF8_STRING", "PRIMARY");
  const pid_t pid = desktop_->start(argv, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
  const Window w = desktop_->wait_window_of(pid);
  ASSERT_NE(w, 0u) << desktop_->log();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(desktop_->dir() / "ready"); }, 30s, 10ms))
      << desktop_->log();
  ASSERT_TRUE(focused(w));

  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  EXPECT_TRUE(eventually([&] { return testing::read_file(desktop_->dir() / "out") == editor.written; }, 20s, 10ms))
      << testing::read_file(desktop_->dir() / "out");
  EXPECT_EQ(paste_out(), "the user's copy");
  EXPECT_EQ(paste_out("UTF8_STRING", "PRIMARY"), "the user's selection");
}

INSTANTIATE_TEST_SUITE_P(
    Debian, EditorDelivery,
    ::testing::Values(
        Editor{"emacs",
               [](const std::string& out, const std::string& ready) {
                 return std::vector<std::string>{
                     "emacs", "-Q", "--no-splash", "--eval",
                     "(progn (switch-to-buffer \"diktat\") (add-hook 'after-change-functions (lambda (&rest _) "
                     "(write-region nil nil \"" +
                         out + "\" nil 'silent)) nil t) (write-region \"\" nil \"" + ready + "\"))"};
               },
               kDictation},
        // In insert mode, as the user who dictates into it is, with the
        // system's own configuration (which binds Shift+Insert).
        Editor{"gvim",
               [](const std::string& out, const std::string& ready) {
                 return std::vector<std::string>{"gvim",
                                                 "-f",
                                                 "-n",
                                                 "-i",
                                                 "NONE",
                                                 "-c",
                                                 "autocmd TextChangedI * call writefile(getline(1, '$'), '" + out +
                                                     "')",
                                                 "-c",
                                                 "call writefile([], '" + ready + "')",
                                                 "-c",
                                                 "startinsert"};
               },
               std::string(kDictation) + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal running a shell that reads one line: the dictation must be the
// line it reads, whichever key the terminal pastes with and whichever
// selection it reads; CLIPBOARD and PRIMARY are the user's again afterwards.
struct Terminal {
  const char* name;
  std::vector<std::string> command;  // the shell line is appended
};

void PrintTo(const Terminal& terminal, std::ostream* out) { *out << terminal.name; }

class TerminalDelivery : public Delivery, public ::testing::WithParamInterface<Terminal> {};

TEST_P(TerminalDelivery, TheShellReadsTheDictation) {
  const Terminal& terminal = GetParam();
  if (!testing::have_program(terminal.command[0].c_str())) GTEST_SKIP() << terminal.command[0] << " is not installed";
  start({.window_manager = true, .accessibility = false});
  copy_with_xclip("the user's copy");
  copy_with_xclip("the user's selection", "UTF8_STRING", "PRIMARY");

  const auto ready = desktop_->dir() / "ready", line = desktop_->dir() / "line";
  auto argv = terminal.command;
  argv.push_back("bash --norc --noprofile -c 'touch " + ready.string() + "; read -r -e line; printf %s \"$line\" > " +
                 line.string() + ".part; mv " + line.string() + ".part " + line.string() + "'");
  const pid_t pid = desktop_->start(argv, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
  const Window w = desktop_->wait_window_of(pid);
  ASSERT_NE(w, 0u) << desktop_->log();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }, 30s, 10ms)) << desktop_->log();
  delivery_->bring_window_to_front(w);
  ASSERT_TRUE(eventually([&] { return delivery_->foreground_window() == w; }, 20s, 10ms));

  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  desktop_->run("xdotool key Return");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(line); }, 20s, 10ms)) << "the shell read no line";
  EXPECT_EQ(testing::read_file(line), kDictation);
  EXPECT_EQ(paste_out(), "the user's copy");
  EXPECT_EQ(paste_out("UTF8_STRING", "PRIMARY"), "the user's selection");
}

// The shell line goes last, as one argument (lxterminal takes -e's command
// as one line).
const Terminal kTerminals[] = {
    Terminal{"xterm", {"xterm", "-u8", "-e", "sh", "-c"}},
    Terminal{"lxterminal", {"lxterminal", "-e"}},
    Terminal{"urxvt", {"urxvt", "-e", "sh", "-c"}},
    Terminal{"st", {"st", "-e", "sh", "-c"}},
    // These two bind Shift+Insert alone (PuTTY's terminal by default),
    // though each holds a pseudo-terminal.
    Terminal{"mlterm", {"mlterm", "-e", "sh", "-c"}},
    Terminal{"pterm", {"pterm", "-e", "sh", "-c"}},
    Terminal{"xfce4_terminal", {"xfce4-terminal", "--disable-server", "-e"}},
    Terminal{"qterminal", {"qterminal", "-e"}},
    // Started under a class of the user's, as scratchpads are.
    Terminal{"kitty_with_a_class_of_its_own", {"kitty", "--config", "NONE", "--class", "dropdown", "sh", "-c"}},
    Terminal{"xterm_with_a_class_of_its_own", {"xterm", "-class", "Scratchpad", "-u8", "-e", "sh", "-c"}},
};

INSTANTIATE_TEST_SUITE_P(Debian, TerminalDelivery, ::testing::ValuesIn(kTerminals),
                         [](const auto& info) { return std::string(info.param.name); });

// A Tk entry whose paste fetches the clipboard only 1.5 s after the key, as
// a busy application does, by itself or through a process it starts (an
// X connection and a process other than its window's): it gets the
// dictation, not the user's copy, and the paste counts.
struct LateFetch {
  const char* name;
  const char* fetch;  // Tcl that leaves the clipboard's text in `t`
};

void PrintTo(const LateFetch& late, std::ostream* out) { *out << late.name; }

class LateFetchDelivery : public Delivery, public ::testing::WithParamInterface<LateFetch> {};

TEST_P(LateFetchDelivery, TheLateFetchGetsTheDictation) {
  if (!testing::have_program("wish")) GTEST_SKIP() << "wish is not installed";
  start({.window_manager = true, .accessibility = false});
  copy_with_xclip("the user's copy, perhaps a password");
  const auto out = desktop_->dir() / "out";
  const Window w =
      tk_entry("latefetch", "after 1500 { " + std::string(GetParam().fetch) + "; note " + out.string() + " $t }");
  ASSERT_NE(w, 0u) << desktop_->log();

  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }, 20s, 10ms)) << desktop_->log();
  EXPECT_EQ(testing::read_file(out), kDictation);
  EXPECT_EQ(paste_out(), "the user's copy, perhaps a password");
}

INSTANTIATE_TEST_SUITE_P(Tk, LateFetchDelivery,
                         ::testing::Values(LateFetch{"itself", "set t [clipboard get -type UTF8_STRING]"},
                                           LateFetch{"through_a_process_it_starts",
                                                     "set t [exec xclip -selection clipboard -t UTF8_STRING -o]"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window that takes the focus but never pastes: the delivery fails once
// the bound has passed, and the user's copy comes back.
TEST_F(Delivery, NothingFetchedByTheTargetIsNotDelivered) {
  if (!testing::have_program("xlogo")) GTEST_SKIP() << "xlogo is not installed";
  start({.window_manager = true, .accessibility = false}, DeliveryWaits{.fetch_bound = 3000ms});
  copy_with_xclip("the user's copy");
  desktop_->start({"xlogo"});
  const Window w = window_of_instance("xlogo");
  ASSERT_NE(w, 0u) << desktop_->log();
  ASSERT_TRUE(focused(w));
  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::PasteFailed);
  EXPECT_EQ(paste_out(), "the user's copy");
}

// Whoever else fetches the text while the paste waits for the target does
// not make it a paste: a program that reads the clipboard after the keys
// reached the target (which notes them and fetches nothing), or a
// clipboard manager that copies every new selection at once. The wait for
// the target is beyond the test's patience here; a copy of the user's
// ends it.
TEST_F(Delivery, FetchesByOthersAreNotThePaste) {
  if (!testing::have_program("wish")) GTEST_SKIP() << "wish is not installed";
  start({.window_manager = true, .accessibility = false}, DeliveryWaits{.fetch_bound = 10min});
  const auto keys = desktop_->dir() / "keys";
  const Window w = tk_entry("keysonly", "note " + keys.string() + " pressed");
  ASSERT_NE(w, 0u) << desktop_->log();
  const Window ours = delivery_->clipboard().owner_window();
  std::atomic<bool> done{false};
  DeliveryOutcome outcome{};
  const auto paste = [&] {
    done = false;
    return std::thread([&] {
      outcome = delivery_->deliver_text(kDictation, w, "simple");
      done = true;
    });
  };

  copy_with_xclip("the user's copy");
  std::string read_meanwhile;
  std::thread first = paste();
  if (eventually([&] { return std::filesystem::exists(keys) && desktop_->clipboard_owner() == ours; }, 60s, 10ms))
    read_meanwhile = paste_out();
  copy_with_xclip("the user's next copy");
  EXPECT_TRUE(eventually([&] { return done.load(); }, 120s, 10ms)) << "the copy did not end the wait";
  first.join();
  EXPECT_EQ(read_meanwhile, kDictation) << "the other program fetched nothing";
  EXPECT_EQ(outcome, DeliveryOutcome::PasteFailed);

  const auto copied = desktop_->dir() / "copied";
  desktop_->start({CLIPBOARD_WATCHER, desktop_->display(), copied.string()});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(copied); }, 20s, 10ms)) << desktop_->log();
  std::thread second = paste();
  EXPECT_TRUE(
      eventually([&] { return testing::read_file(copied).find(std::string(kDictation) + "\n") != std::string::npos; },
                 60s, 10ms))
      << "the watcher did not copy the dictation: " << testing::read_file(copied);
  copy_with_xclip("the user's last copy");
  EXPECT_TRUE(eventually([&] { return done.load(); }, 120s, 10ms)) << "the copy did not end the wait";
  second.join();
  EXPECT_EQ(outcome, DeliveryOutcome::PasteFailed);
  EXPECT_EQ(paste_out(), "the user's last copy");
}

// A Windows program under Wine fetches the clipboard through the prefix's
// desktop process, another process and X connection than its window's:
// the paste counts all the same, and the text is in the program.
TEST_F(Delivery, AWineProgramFetchingThroughItsDesktopProcessCounts) {
  if (!testing::have_program("wine") || !testing::have_program("wineboot")) GTEST_SKIP() << "wine is not installed";
  start({.window_manager = true, .accessibility = false});
  const std::vector<std::string> wine = {"WINEPREFIX=" + (desktop_->dir() / "home" / ".wine").string(),
                                         "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
  // A prefix of the test's own; the first start takes a while.
  const pid_t boot = desktop_->start({"wineboot", "--init"}, wine);
  ASSERT_TRUE(desktop_->wait_exit(boot, 300s)) << "the prefix was not made\n" << desktop_->log();
  copy_with_xclip("the user's copy");
  desktop_->start({"wine", "notepad"}, wine);
  const Window w = window_of_instance("notepad.exe");
  ASSERT_NE(w, 0u) << desktop_->log();
  ASSERT_TRUE(focused(w));

  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  EXPECT_EQ(paste_out(), "the user's copy");
  // What the editor holds, copied out by the editor itself.
  desktop_->run("xdotool key ctrl+a ctrl+c");
  EXPECT_TRUE(eventually([&] { return paste_out() == kDictation; }, 20s, 10ms)) << paste_out();
  desktop_->run("wineserver -k");
}

// Only the dictation carries the secret mark; what is given back is served
// as its owner offered it, marked only when that owner marked it.
TEST_F(Delivery, TheGivenBackClipboardCarriesOnlyItsOwnersMark) {
  if (!testing::have_program("wish")) GTEST_SKIP() << "wish is not installed";
  start({.window_manager = true, .accessibility = false});
  const auto marks = [&] { return paste_out("TARGETS").find("x-kde-passwordManagerHint") != std::string::npos; };
  // The target fetches only once told to: until then the dictation stays
  // on the clipboard.
  const auto go = desktop_->dir() / "go", got = desktop_->dir() / "got";
  const Window w = tk_entry("whentold", "fetch_when_told",
                            "proc fetch_when_told {} { if {[file exists " + go.string() + "]} { note " + got.string() +
                                " [clipboard get -type UTF8_STRING] } else { after 10 fetch_when_told } }");
  ASSERT_NE(w, 0u) << desktop_->log();

  copy_with_xclip("an ordinary copy");
  std::atomic<bool> done{false};
  bool dictation_marked = false;
  std::thread paste([&] {
    EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
    done = true;
  });
  if (eventually([&] { return paste_out() == kDictation || done; }, 20s, 10ms) && !done)
    dictation_marked = marks() && paste_out("x-kde-passwordManagerHint") == "secret";
  testing::write_file(go, "");
  paste.join();
  EXPECT_TRUE(dictation_marked) << "the dictation went out without the mark";
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(got); }, 20s, 10ms));
  EXPECT_EQ(testing::read_file(got), kDictation);
  EXPECT_EQ(paste_out(), "an ordinary copy");
  EXPECT_FALSE(marks()) << "the user's own copy came back marked secret";

  // A copy its owner marked secret keeps the mark.
  {
    auto other = x11::X11Clipboard::open(desktop_->display().c_str());
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->own(x11::text_content("hunter2", true)));
    EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  }
  EXPECT_EQ(paste_out(), "hunter2");
  EXPECT_EQ(paste_out("x-kde-passwordManagerHint"), "secret");
}

// The user's copy as its owner gives it during the save. An owner far
// slower than a busy desktop (each answer and chunk late) has all of it
// given back, byte for byte, within the save's own bound. One that refuses,
// or closes in the middle, ends the save at once (its bound here is beyond
// the test's patience): the paste goes on with what it gave before.
struct OwnerCase {
  const char* name;
  testing::OwnerScript script;
  x11::ClipboardLimits limits;
  std::vector<std::string> given_back;  // the targets served afterwards
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class OwnerDuringTheSave : public Delivery, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerDuringTheSave, TheCopyComesBackAsTheOwnerGaveIt) {
  const OwnerCase& c = GetParam();
  start({.window_manager = true, .accessibility = false}, DeliveryWaits{.clipboard = c.limits});
  pid_t pid = -1;
  const auto answer = desktop_->dir() / "answer.txt";
  const Window w = entry_dialog(pid, answer);
  ASSERT_NE(w, 0u) << desktop_->log();
  testing::ScriptedOwner owner(desktop_->display(), c.script);
  ASSERT_TRUE(owner.ready());

  std::atomic<bool> done{false};
  DeliveryOutcome outcome{};
  std::thread paste([&] {
    outcome = delivery_->deliver_text(kDictation, w, "simple");
    done = true;
  });
  EXPECT_TRUE(eventually([&] { return done.load(); }, 120s, 10ms)) << "the save waited for its bound";
  paste.join();
  EXPECT_EQ(outcome, DeliveryOutcome::Delivered);
  EXPECT_EQ(answer_of(pid, answer), std::string(kDictation) + "\n");
  if (!c.script.vanish_on.empty()) {
    EXPECT_TRUE(owner.gone()) << "the owner was never asked for its last target";
  }

  const std::string targets = paste_out("TARGETS");
  for (const auto& t : c.script.targets) {
    const bool kept = std::ranges::find(c.given_back, t.name) != c.given_back.end();
    if (kept) {
      EXPECT_TRUE(paste_out(t.name) == t.bytes) << t.name << " came back changed or not at all";
    } else {
      EXPECT_EQ(targets.find(t.name), std::string::npos) << t.name << " was not the owner's to give";
    }
  }
}

std::string png_of(std::size_t size) {
  std::string image = "\x89PNG\r\n\x1a\n";
  std::mt19937 random(11);
  while (image.size() < size) image.push_back(static_cast<char>(random()));
  return image;
}

const std::vector<testing::OwnedTarget> kOwnersCopy = {
    {"UTF8_STRING", "UTF8_STRING", "the user's copy"},
    {"text/html", "text/html", "<b>the user's copy</b>"},
    {"image/png", "image/png", png_of(600 * 1024)},
};
constexpr x11::ClipboardLimits kBeyondPatience{.save_total = std::chrono::minutes(10)};

INSTANTIATE_TEST_SUITE_P(
    Owners, OwnerDuringTheSave,
    ::testing::Values(OwnerCase{"slow",
                                {.targets = kOwnersCopy, .delay = 800ms, .chunk = 400 * 1024},
                                {},
                                {"UTF8_STRING", "text/html", "image/png"}},
                      OwnerCase{"refusing", {.targets = kOwnersCopy, .refuse = true}, kBeyondPatience, {}},
                      OwnerCase{"vanishing_when_asked_for_the_image",
                                {.targets = kOwnersCopy, .vanish_on = "image/png"},
                                kBeyondPatience,
                                {"UTF8_STRING", "text/html"}},
                      OwnerCase{"vanishing_in_the_middle_of_the_image",
                                {.targets = kOwnersCopy, .vanish_on = "image/png", .vanish_mid_transfer = true},
                                kBeyondPatience,
                                {"UTF8_STRING", "text/html"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy the user makes while the save waits on an owner that does not
// answer is what comes back after the paste: the save starts again with
// the new owner instead of waiting out its bound or losing both.
TEST_F(Delivery, ACopyMadeDuringTheSaveIsWhatComesBack) {
  start({.window_manager = true, .accessibility = false}, DeliveryWaits{.clipboard = kBeyondPatience});
  pid_t pid = -1;
  const auto answer = desktop_->dir() / "answer.txt";
  const Window w = entry_dialog(pid, answer);
  ASSERT_NE(w, 0u) << desktop_->log();
  testing::ScriptedOwner silent(desktop_->display(), {.targets = kOwnersCopy, .delay = std::chrono::hours(1)});
  ASSERT_TRUE(silent.ready());

  std::atomic<bool> done{false};
  DeliveryOutcome outcome{};
  std::thread paste([&] {
    outcome = delivery_->deliver_text(kDictation, w, "simple");
    done = true;
  });
  EXPECT_TRUE(eventually([&] { return silent.requests() > 0; }, 60s, 10ms)) << "the save asked nothing";
  copy_with_xclip("copied during the save");
  EXPECT_TRUE(eventually([&] { return done.load(); }, 120s, 10ms)) << "the save waited for its bound";
  paste.join();
  EXPECT_EQ(outcome, DeliveryOutcome::Delivered);
  EXPECT_EQ(answer_of(pid, answer), std::string(kDictation) + "\n");
  EXPECT_EQ(paste_out(), "copied during the save");
}

// An owner that never answers (a hung application) keeps its copy: the
// save gives up at its bound without taking the selection from it, and the
// dictation is not delivered, so that it waits on the card or is shown; the
// target gets nothing.
TEST_F(Delivery, AnOwnerThatNeverAnswersKeepsItsCopy) {
  start({.window_manager = true, .accessibility = false},
        DeliveryWaits{.clipboard = x11::ClipboardLimits{.save_total = 3s}});
  pid_t pid = -1;
  const auto answer = desktop_->dir() / "answer.txt";
  const Window w = entry_dialog(pid, answer);
  ASSERT_NE(w, 0u) << desktop_->log();
  testing::ScriptedOwner hung(desktop_->display(), {.targets = kOwnersCopy, .delay = std::chrono::hours(1)});
  ASSERT_TRUE(hung.ready());

  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::PasteFailed);
  EXPECT_GT(hung.requests(), 0) << "the save asked nothing";
  // The form the paste on focus uses says why.
  const auto pasted = delivery_->paste_text(kDictation, true, w, [] { return true; });
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "クリップボードを持つアプリが応答しないため、貼り付けを見送りました。");
  EXPECT_EQ(desktop_->clipboard_owner(), hung.window()) << "the copy is no longer its owner's";
  EXPECT_EQ(answer_of(pid, answer), "\n") << "something was pasted";
  EXPECT_FALSE(hung.cleared()) << "the selection was taken from its owner";
}

// An owner slow to answer (each answer and each chunk late, as a busy
// application is) has its copy given back exactly, and is asked everything
// at once: all it is asked comes before its first answer, except what only
// its TARGETS names, which comes together before any answer to it. The
// paste waits one owner delay (two for such targets), not one per target.
struct SlowOwner {
  const char* name;
  std::chrono::milliseconds delay;
  std::vector<testing::OwnedTarget> targets;
  bool texts_only;  // everything it offers is asked before TARGETS comes back
};

void PrintTo(const SlowOwner& c, std::ostream* out) { *out << c.name; }

class SlowOwnerDuringTheSave : public Delivery, public ::testing::WithParamInterface<SlowOwner> {};

TEST_P(SlowOwnerDuringTheSave, TheCopyComesBackExactlyAfterOneDelay) {
  const SlowOwner& c = GetParam();
  start({.window_manager = true, .accessibility = false});
  pid_t pid = -1;
  const auto answer = desktop_->dir() / "answer.txt";
  const Window w = entry_dialog(pid, answer);
  ASSERT_NE(w, 0u) << desktop_->log();
  testing::ScriptedOwner owner(desktop_->display(), {.targets = c.targets, .delay = c.delay, .chunk = 400 * 1024});
  ASSERT_TRUE(owner.ready());

  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  EXPECT_EQ(answer_of(pid, answer), std::string(kDictation) + "\n");
  const std::string targets = paste_out("TARGETS");
  for (const auto& t : c.targets) {
    EXPECT_NE(targets.find(t.name), std::string::npos) << t.name << " is not offered again";
    EXPECT_TRUE(paste_out(t.name) == t.bytes) << t.name << " came back changed or not at all";
  }

  const std::vector<int> answered_before = owner.answered_before_each();
  ASSERT_FALSE(answered_before.empty());
  const auto first = std::ranges::count(answered_before, 0);
  const int most = std::ranges::max(answered_before);
  if (c.texts_only) {
    EXPECT_EQ(most, 0) << "a conversion waited for the answer to another";
  } else {
    EXPECT_LE(most, first) << "a conversion waited for the answer to one of the same round";
  }
}

const std::vector<testing::OwnedTarget> kTextCopy = {
    {"UTF8_STRING", "UTF8_STRING", "die Kopie des Nutzers, schön"},
    {"text/plain;charset=utf-8", "text/plain;charset=utf-8", "die Kopie des Nutzers, schön (plain)"},
    {"STRING", "STRING", "die Kopie des Nutzers, sch\xf6n"},
};

INSTANTIATE_TEST_SUITE_P(Owners, SlowOwnerDuringTheSave,
                         ::testing::Values(SlowOwner{"texts_1s", 1000ms, kTextCopy, true},
                                           SlowOwner{"texts_3s", 3000ms, kTextCopy, true},
                                           SlowOwner{"texts_html_and_a_large_image_1s", 1000ms, kOwnersCopy, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Real applications that own the user's copy answer a save that asks for
// everything at once, speculative conversions of targets they do not offer
// included, and give their text exactly.
struct RealOwner {
  const char* name;
  const char* program;
  // The program, given a file to create once it owns the selection (with
  // `copy_keys`, the copy is made by those keys in its window).
  std::function<std::vector<std::string>(const std::string& ready)> command;
  const char* copy_keys;  // typed into its window to copy, or none
  std::string text;
};

void PrintTo(const RealOwner& c, std::ostream* out) { *out << c.name; }

class RealOwnerOfTheCopy : public Delivery, public ::testing::WithParamInterface<RealOwner> {};

TEST_P(RealOwnerOfTheCopy, GivesAllOfItToASaveThatAsksAtOnce) {
  const RealOwner& c = GetParam();
  if (!testing::have_program(c.program)) GTEST_SKIP() << c.program << " is not installed";
  start({.window_manager = true, .accessibility = false});
  const auto ready = desktop_->dir() / "ready";
  const pid_t pid = desktop_->start(c.command(ready.string()), {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
  if (c.copy_keys) {
    const Window w = desktop_->wait_window_of(pid);
    ASSERT_NE(w, 0u) << desktop_->log();
    ASSERT_TRUE(focused(w));
    // Until its page or field is there to copy from.
    ASSERT_TRUE(eventually(
        [&] {
          desktop_->run(std::string("xdotool key ") + c.copy_keys);
          return paste_out() == c.text;
        },
        120s, 200ms))
        << desktop_->log();
  }
  ASSERT_TRUE(eventually([&] { return owner_of("CLIPBOARD") != 0; }, 60s, 10ms)) << desktop_->log();
  ASSERT_TRUE(c.copy_keys || eventually([&] { return std::filesystem::exists(ready); }, 60s, 10ms));

  const auto saved = delivery_->clipboard().save();
  ASSERT_TRUE(saved) << "the owner left conversions unanswered";
  ASSERT_TRUE(*saved) << "the owner gave nothing";
  const auto text = std::ranges::find((*saved)->items, std::string("UTF8_STRING"), &x11::ClipboardItem::target);
  ASSERT_NE(text, (*saved)->items.end());
  EXPECT_EQ(text->bytes, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealOwnerOfTheCopy,
    ::testing::Values(
        RealOwner{"gtk_entry", "zenity",
                  [](const std::string&) {
                    return std::vector<std::string>{"zenity", "--entry", "--entry-text=GTKのコピー"};
                  },
                  "ctrl+a ctrl+c", "GTKのコピー"},
        RealOwner{"emacs", "emacs",
                  [](const std::string& ready) {
                    return std::vector<std::string>{
                        "emacs", "-Q", "--no-splash", "--eval",
                        "(progn (gui-set-selection 'CLIPBOARD \"Emacsのコピー\") (write-region \"\" nil \"" + ready +
                            "\"))"};
                  },
                  nullptr, "Emacsのコピー"},
        RealOwner{"tk", "wish",
                  [](const std::string& ready) {
                    // The script from a pipe, its event loop kept running.
                    return std::vector<std::string>{
                        "sh", "-c",
                        "printf '%s\\n' 'clipboard clear' 'clipboard append Tkのコピー' 'close [open " + ready +
                            " w]' 'vwait forever' | wish"};
                  },
                  nullptr, "Tkのコピー"},
        RealOwner{
            "qt_copyq", "copyq",
            [](const std::string& ready) {
              return std::vector<std::string>{
                  "sh", "-c",
                  "copyq --start-server >/dev/null 2>&1 & until copyq copy 'Qtのコピー' 2>/dev/null; do sleep 0.1; done; "
                  "touch " +
                      ready + "; wait"};
            },
            nullptr, "Qtのコピー"}),
    [](const auto& info) { return std::string(info.param.name); });

// Our selection's owner answers every request, however they fall: one that
// came in just as its thread was about to wait went unanswered until the
// next came (a paste not taken, a save that lost the user's copy). Many
// saves in a row by one requestor, each of which would wait out its bound;
// the race is the scheduler's, so this finds it mostly on a busy machine.
TEST_F(Delivery, EveryRequestForOurSelectionIsAnswered) {
  start({.window_manager = false, .accessibility = false});
  auto owner = x11::X11Clipboard::open(desktop_->display().c_str());
  ASSERT_TRUE(owner);
  ASSERT_TRUE((*owner)->own(x11::text_content("hunter2", true)));
  auto reader = x11::X11Clipboard::open(desktop_->display().c_str(), {.save_total = 60s});
  ASSERT_TRUE(reader);
  for (int i = 0; i < 3000; ++i) {
    const auto saved = (*reader)->save();
    ASSERT_TRUE(saved && *saved && (*saved)->items.size() == 3 && (*saved)->secret)
        << "save " << i << " went unanswered";
  }
}

// When we close, the clipboard manager keeps the copy we gave back; a
// dictation, or a copy marked secret, is never handed to it.
TEST_F(Delivery, TheClipboardManagerKeepsTheGivenBackCopyWhenWeClose) {
  start({.window_manager = true, .accessibility = false});
  testing::ClipboardManagerStandIn manager(desktop_->display());
  ASSERT_TRUE(manager.ready());
  pid_t pid = -1;
  const auto answer = desktop_->dir() / "answer.txt";

  copy_with_xclip("keep me after the paste");
  const Window w = entry_dialog(pid, answer);
  ASSERT_NE(w, 0u) << desktop_->log();
  EXPECT_EQ(delivery_->deliver_text(kDictation, w, "simple"), DeliveryOutcome::Delivered);
  EXPECT_EQ(delivery_->clipboard().owner_window(), desktop_->clipboard_owner()) << "the copy is served by us";
  delivery_.reset();
  EXPECT_EQ(desktop_->clipboard_owner(), manager.window());
  EXPECT_EQ(paste_out(), "keep me after the paste");
  EXPECT_EQ(answer_of(pid, answer), std::string(kDictation) + "\n");

  // What is still ours when we close but marked secret ends with us.
  for (const bool dictation : {true, false}) {
    auto clipboard = x11::X11Clipboard::open(desktop_->display().c_str());
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE((*clipboard)->own(x11::text_content(dictation ? kDictation : "hunter2", true)));
    clipboard->reset();
    EXPECT_NE(desktop_->clipboard_owner(), manager.window()) << (dictation ? "a dictation" : "a secret") << " was kept";
    EXPECT_EQ(paste_out(), "");
  }
}

}  // namespace
}  // namespace orvane
