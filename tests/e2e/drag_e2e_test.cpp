// Dragging a waiting paste out of the capture card with the built program,
// on a desktop of the test's own with a real window manager (openbox) and
// real applications as drop targets: a GTK entry, a Chromium and a Firefox
// textarea, an Emacs buffer and two terminals, beside an XDND target of the
// test's own that holds the drag to the protocol; the mouse is driven with
// xdotool as a user's hand would.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "e2e/dictation_session.h"
#include "support/private_desktop.h"

namespace orvane {
namespace {

using namespace e2e;
using testing::eventually;
using testing::run_capture;

// What the stand-in speech server answers: three lines, each ended its own way.
constexpr const char* kAnswer = "一行目\n二行目\r三行目";
constexpr const char* kChord = "ctrl+super";

struct Point {
  int x = 0, y = 0;
};

struct Placement {
  Point at;
  Geometry size;
  Point centre() const { return {at.x + size.width / 2, at.y + size.height / 2}; }
};

// Where the window's own content lies on the screen (xwininfo counts from
// the window itself, not from a frame the window manager put around it).
std::optional<Placement> placement(const std::string& window) {
  const auto text = run_capture("xwininfo -id " + window + " 2>/dev/null");
  Placement p;
  int found = 0;
  for (const auto& line : lines(text)) {
    found += std::sscanf(line.c_str(), " Absolute upper-left X: %d", &p.at.x);
    found += std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &p.at.y);
    found += std::sscanf(line.c_str(), " Width: %d", &p.size.width);
    found += std::sscanf(line.c_str(), " Height: %d", &p.size.height);
  }
  if (found != 4) return std::nullopt;
  return p;
}

Point pointer() {
  Point p;
  const auto text = run_capture("xdotool getmouselocation 2>/dev/null");
  (void)std::sscanf(text.c_str(), "x:%d y:%d", &p.x, &p.y);
  return p;
}

void mouse(const std::string& actions) { run_capture("xdotool " + actions + " 2>/dev/null"); }

// A GTK entry dialog that prints what it holds when Enter is pressed.
class EntryDialog {
 public:
  EntryDialog(const std::filesystem::path& dir, const std::string& title)
      : title_(title), out_(dir / (title + ".out")) {
    pid_ = testing::spawn_child({"zenity", "--entry", "--title=" + title, "--text=drop here", "--width=420"},
                                std::nullopt, {out_, dir / (title + ".err")}, true);
  }
  ~EntryDialog() {
    if (alive(pid_)) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::optional<std::string> window() {
    std::optional<std::string> found;
    eventually(
        [&] {
          auto ids = lines(run_capture("xdotool search --onlyvisible --name '^" + title_ + "$' 2>/dev/null"));
          if (ids.size() == 1 && placement(ids[0])) found = ids[0];
          return found.has_value();
        },
        30s);
    return found;
  }
  // The middle of the entry field: the white band across the dialog's middle.
  std::optional<Point> entry_centre(const std::string& window) {
    const auto p = placement(window);
    cairo_surface_t* image = window_image(window);
    if (!p || !image) return std::nullopt;
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int height = cairo_image_surface_get_height(image), x = cairo_image_surface_get_width(image) / 2;
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y) {
      std::uint32_t pixel;
      std::memcpy(&pixel, data + y * stride + x * 4, 4);
      if ((pixel & 0xFFFFFF) == 0xFFFFFF) {
        if (first < 0) first = y;
        last = y;
      } else if (first >= 0) {
        break;
      }
    }
    cairo_surface_destroy(image);
    if (first < 0 || last - first < 8) return std::nullopt;
    return Point{p->at.x + x, p->at.y + (first + last) / 2};
  }

  // GTK draws the entry's drop highlight (a green frame) once the drag has
  // told it where the pointer is and it has answered that it takes the text:
  // only then does a release drop.
  bool shows_drop_highlight(const std::string& window) {
    cairo_surface_t* image = window_image(window);
    if (!image) return false;
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    bool green = false;
    for (int y = 0; y < height && !green; ++y) {
      for (int x = 0; x < width && !green; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, data + y * stride + x * 4, 4);
        const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        green = g > r + 40 && g > b + 40;
      }
    }
    cairo_surface_destroy(image);
    return green;
  }

  // Enter, and what the dialog printed.
  std::optional<std::string> answer(const std::string& window) {
    run_capture("xdotool windowactivate --sync " + window + " key Return 2>/dev/null");
    int status = 0;
    bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 20s);
    if (!ended) return std::nullopt;
    pid_ = -1;
    return read_file(out_);
  }

 private:
  std::string title_;
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

class Drag : public Dictation {
 protected:
  void SetUp() override {
    Dictation::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"Xvfb", "openbox", "zenity", "xprop", "xwininfo"}) {
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // The pointer, the window manager and the drop targets are the test's
    // own: no other test's window stands where the drops go.
    desktop_ = std::make_unique<testing::PrivateDesktop>(testing::DesktopOptions{.accessibility = false});
    ASSERT_TRUE(desktop_->ready()) << desktop_->log();
    desktop_->adopt();
  }

  // The program running with the chord for paste, drag and drop on and no
  // paste on focus, its windows up.
  void start(DictationSession& session) {
    AppSettings s = session.stand_in_settings(FAKE_WHISPER_SERVER, kAnswer);
    s.pasteDragDropEnabled = true;
    s.pasteAutoPasteOnFocus = false;
    session.write_settings(s);
    session.start();
    ASSERT_TRUE(eventually([&] { return windows_of(session.program(), false).size() >= 3; }, 60s))
        << session.log_tail();
  }

  // One dictation with the chord (toggle: press to start, press to stop);
  // the paste has nowhere to go and waits on the card once the speech
  // server has answered.
  std::optional<std::string> paste_ready(DictationSession& session) {
    const auto answered = [&] {
      const auto log = read_file(session.server_log());
      std::size_t n = 0;
      for (auto at = log.find("\"inference\""); at != std::string::npos; at = log.find("\"inference\"", at + 1)) ++n;
      return n;
    };
    const std::size_t before = answered();
    // A press is repeated only while no recording started: in toggle mode a
    // second one would stop a recording whose card is slow to come up.
    if (!press_until(session, compact, 3, kChord)) return std::nullopt;
    run_capture(std::string("xdotool key --clearmodifiers ") + kChord);
    if (!eventually([&] { return answered() > before; })) return std::nullopt;
    std::optional<std::string> ready;
    eventually([&] { return (ready = shown_window(session.program(), compact)).has_value(); });
    return ready;
  }

  // Presses the button on the card and moves far enough for the page to
  // start the native drag: the token window then stands under the pointer.
  // A page that has not yet drawn the card takes no drag, so a hand tries
  // again.
  std::optional<std::string> press_and_pull(DictationSession& session, const std::string& card) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto c = placement(card);
      if (!c) return std::nullopt;
      const Point from = c->centre();
      mouse("mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) + " mousedown 1");
      for (int step = 1; step <= 4; ++step)
        mouse("mousemove " + std::to_string(from.x + 4 * step) + " " + std::to_string(from.y + 2 * step));
      std::optional<std::string> token;
      if (eventually([&] { return (token = drag_token(session)).has_value(); }, 5s)) return token;
      mouse("mouseup 1");
    }
    return std::nullopt;
  }

  // One press on the card once it has settled, and the pull far enough for
  // the page to start the native drag: the token under the pointer, or none
  // when that press started no drag (the button is let go again then).
  std::optional<std::string> press_once(DictationSession& session, const std::string& card, const std::string& name) {
    if (!save_settled_window_png(card, artifact("drag-card-" + name + ".png"))) return std::nullopt;
    const auto c = placement(card);
    if (!c) return std::nullopt;
    const Point from = c->centre();
    mouse("mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) + " mousedown 1");
    for (int step = 1; step <= 4; ++step)
      mouse("mousemove " + std::to_string(from.x + 4 * step) + " " + std::to_string(from.y + 2 * step));
    std::optional<std::string> token;
    if (eventually([&] { return (token = drag_token(session)).has_value(); }, 20s)) return token;
    mouse("mouseup 1");
    return std::nullopt;
  }

  std::optional<std::string> drag_token(DictationSession& session) {
    for (const auto& w : windows_of(session.program(), true)) {
      const auto g = geometry(w);
      if (g && g->width == 64 && g->height == 64) return w;
    }
    return std::nullopt;
  }

  // Moves the pointer in steps, as a hand does, until the token is centred
  // under it at the end.
  bool move_to(const std::string& token, Point to) {
    const Point from = pointer();
    for (int i = 1; i <= 8; ++i) {
      mouse("mousemove " + std::to_string(from.x + (to.x - from.x) * i / 8) + " " +
            std::to_string(from.y + (to.y - from.y) * i / 8));
    }
    return eventually(
        [&] {
          const auto p = placement(token);
          return p && std::abs(p->centre().x - to.x) <= 1 && std::abs(p->centre().y - to.y) <= 1;
        },
        10s);
  }

  // The hand's whole way from the card to `to` and the release there in
  // one go, nothing waited for on the way: the quickest drop a user makes,
  // and one no answer of the target can come ahead of.
  void quick_drop(Point to) {
    const Point from = pointer();
    std::string path;
    for (int i = 1; i <= 8; ++i)
      path += " mousemove " + std::to_string(from.x + (to.x - from.x) * i / 8) + " " +
              std::to_string(from.y + (to.y - from.y) * i / 8);
    mouse(path + " mouseup 1");
  }

  // A steady hand: ten moves 80 ms apart from where the pointer is to `to`,
  // a rest there of 0.6 s, and the release. The pace is the hand's; what
  // the drag does with it is waited for by the caller.
  void steady_drop(Point to) {
    const Point from = pointer();
    std::string path;
    for (int i = 1; i <= 10; ++i)
      path += " mousemove " + std::to_string(from.x + (to.x - from.x) * i / 10) + " " +
              std::to_string(from.y + (to.y - from.y) * i / 10) + " sleep 0.08";
    mouse(path + " sleep 0.6 mouseup 1");
  }

  // A dictation waiting on the card, dropped with a quick release at the
  // point `at` returns (once `target` is ready): the card goes and the
  // history keeps the text once.
  template <class Target>
  void drop_waiting_dictation(DictationSession& session, Target&& target) {
    ASSERT_TRUE(session.pulse().wait_ready()) << read_file(session.pulse().log());
    Microphone microphone(session.pulse(), "");
    start(session);
    const auto card = paste_ready(session);
    ASSERT_TRUE(card) << session.log_tail();
    step("paste ready");
    const std::optional<Point> at = target();
    ASSERT_TRUE(at) << desktop_->log();
    step("target ready");
    ASSERT_TRUE(press_and_pull(session, *card)) << "no drag token came up\n" << session.log_tail();
    quick_drop(*at);
    EXPECT_TRUE(eventually([&] { return hidden(session.program()); }, 20s)) << "the card stays\n" << session.log_tail();
    EXPECT_TRUE(eventually([&] { return history_count(session, "paste") > 0; }, 20s)) << session.log_tail();
    EXPECT_EQ(history_count(session, "paste"), 1u);
    EXPECT_EQ(history_text(session, "paste").value_or(""), kAnswer);
  }

  // Over a bare stretch of desktop only the token's disc covers it: what
  // lies around the disc inside the token's square is the desktop's own
  // colour (taken just above the square), and the disc is drawn. Empty when
  // so, else what is wrong.
  std::string what_covers_the_desktop_around(const std::string& token) {
    const auto p = placement(token);
    if (!p) return "the token is gone";
    cairo_surface_t* screen = window_image(root_window());
    if (!screen) return "no picture of the screen";
    const unsigned char* data = cairo_image_surface_get_data(screen);
    const int stride = cairo_image_surface_get_stride(screen);
    const int width = cairo_image_surface_get_width(screen), height = cairo_image_surface_get_height(screen);
    const auto at = [&](int x, int y) {
      std::uint32_t pixel = 0;
      if (x >= 0 && y >= 0 && x < width && y < height) std::memcpy(&pixel, data + y * stride + x * 4, 4);
      return pixel & 0xFFFFFF;
    };
    const Point c = p->centre();
    const std::uint32_t desktop = at(c.x, p->at.y - 8);
    // The disc's radius is 24 of the square's 64; its antialiased rim and
    // the window's shape around it stay within 26.
    int strays = 0, left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = 0; y < p->size.height; ++y) {
      for (int x = 0; x < p->size.width; ++x) {
        const double dx = x + 0.5 - p->size.width / 2.0, dy = y + 0.5 - p->size.height / 2.0;
        if (dx * dx + dy * dy <= 26.0 * 26.0 || at(p->at.x + x, p->at.y + y) == desktop) continue;
        ++strays;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    const bool disc = at(c.x, c.y - 18) != desktop && at(c.x, c.y + 18) != desktop;
    cairo_surface_destroy(screen);
    if (strays > 0)
      return std::to_string(strays) + " pixels around the disc are not the desktop's, within x " +
             std::to_string(left) + ".." + std::to_string(right) + ", y " + std::to_string(top) + ".." +
             std::to_string(bottom) + " of the token's square";
    if (!disc) return "the disc is not drawn";
    return "";
  }

  std::filesystem::path artifact(const std::string& name) { return std::filesystem::path(ORVANE_ARTIFACT_DIR) / name; }
  std::unique_ptr<testing::PrivateDesktop> desktop_;

  // A click on the bare desktop, as a user makes to leave the window they
  // were in: the window manager then names no active window.
  bool click_desktop() {
    mouse("mousemove 1200 60 click 1");
    return eventually([] {
      const auto text = run_capture("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
      return text.find("# 0x0") != std::string::npos || text.find("not found") != std::string::npos;
    });
  }

  std::string root_window() {
    Display* d = XOpenDisplay(nullptr);
    const auto id = std::to_string(DefaultRootWindow(d));
    XCloseDisplay(d);
    return id;
  }
};

TEST_F(Drag, TheWaitingTextIsDroppedIntoAGtkEntryOrLeftWaitingOverTheDesktopOrDismissedWithEscape) {
  DictationSession session;
  ASSERT_TRUE(session.pulse().wait_ready()) << read_file(session.pulse().log());
  Microphone microphone(session.pulse(), "");
  start(session);
  step("program started");

  // Released over the bare desktop: nothing takes it, the text still waits.
  auto card = paste_ready(session);
  ASSERT_TRUE(card) << session.log_tail();
  step("paste ready");
  auto token = press_and_pull(session, *card);
  ASSERT_TRUE(token) << "no drag token came up\n"
                     << [&] {
                          std::string o;
                          for (auto& l : lines(session.log_tail()))
                            if (l.find("ALSA") == std::string::npos && l.find("ack") == std::string::npos)
                              o += l + "\n";
                          return o;
                        }();
  const Point bare{1100, 700};
  ASSERT_TRUE(move_to(*token, bare));
  // Nothing of the program but the token's disc is under the pointer.
  std::string covered;
  EXPECT_TRUE(eventually([&] { return (covered = what_covers_the_desktop_around(*token)).empty(); }, 10s))
      << covered << "; the windows with a corner at the pointer:\n"
      << run_capture("xwininfo -root -tree 2>/dev/null | grep -F '+" + std::to_string(bare.x) + "+" +
                     std::to_string(bare.y) + " '");
  (void)save_window_png(root_window(), artifact("drag-token-over-desktop.png"));
  mouse("mouseup 1");
  EXPECT_TRUE(eventually([&] { return !drag_token(session); }, 20s)) << "the token hides";
  ASSERT_TRUE(eventually([&] { return shown_window(session.program(), compact).has_value(); }));
  EXPECT_FALSE(history_text(session, "paste"));
  step("cancelled over the desktop");

  // Dropped on the entry of a GTK dialog.
  EntryDialog dialog(session.dir().path(), "drop-target");
  auto target = dialog.window();
  ASSERT_TRUE(target);
  std::optional<Point> field;
  ASSERT_TRUE(eventually([&] { return (field = dialog.entry_centre(*target)).has_value(); }, 20s));
  token = press_and_pull(session, *card);
  ASSERT_TRUE(token) << "no drag token for the second drag\n" << session.log_tail();
  ASSERT_TRUE(move_to(*token, *field));
  // A hand waits for the field to light up before letting go; on a busy
  // machine that answer comes later than the token's move. Each small move
  // tells the field again where the pointer is.
  int nudge = 1;
  EXPECT_TRUE(eventually(
      [&] {
        if (dialog.shows_drop_highlight(*target)) return true;
        mouse("mousemove " + std::to_string(field->x + nudge) + " " + std::to_string(field->y));
        nudge = -nudge;
        return false;
      },
      30s))
      << "the entry never showed that it takes the drop";
  (void)save_window_png(root_window(), artifact("drag-token-over-entry.png"));
  mouse("mouseup 1");
  ASSERT_TRUE(eventually([&] { return hidden(session.program()); }, 20s)) << session.log_tail();
  std::optional<std::string> stored;
  EXPECT_TRUE(eventually([&] { return (stored = history_text(session, "paste")).has_value(); }));
  EXPECT_EQ(stored.value_or(""), kAnswer) << "the history keeps the text as it was";
  (void)save_window_png(root_window(), artifact("drag-dropped-into-entry.png"));
  const auto answer = dialog.answer(*target);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "一行目\r\n二行目\r\n三行目\n") << "every line end handed over as CR LF";
  step("dropped into the entry");

  // Escape during a drag dismisses the waiting text.
  card = paste_ready(session);
  ASSERT_TRUE(card) << session.log_tail();
  token = press_and_pull(session, *card);
  ASSERT_TRUE(token) << session.log_tail();
  ASSERT_TRUE(move_to(*token, {1000, 650}));
  run_capture("xdotool key Escape");
  EXPECT_TRUE(eventually([&] { return hidden(session.program()); }, 20s)) << session.log_tail();
  mouse("mouseup 1");
  const auto history = nlohmann::json::parse(read_file(session.app_data() / "history.json"), nullptr, false);
  EXPECT_EQ(history.size(), 1u) << "only the dropped text is in the history";
  step("dismissed with Escape");
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// Each drag, dropped or not, leaves the card ready for the next one at
// the first press: a press that only the web page saw go down would be
// taken for a second button of it, and start nothing. A hand that presses
// once each time drags the card over the bare desktop and lets go, drags it
// again into a GTK entry, and drags the next dictation's card there too:
// the first stays waiting, the other two are taken, each once.
TEST_F(Drag, ADragRightAfterAnotherOneStartsAtTheFirstPressAndIsTaken) {
  DictationSession session;
  ASSERT_TRUE(session.pulse().wait_ready()) << read_file(session.pulse().log());
  Microphone microphone(session.pulse(), "");
  start(session);
  EntryDialog dialog(session.dir().path(), "drop-in-a-row");
  const auto target = dialog.window();
  ASSERT_TRUE(target);
  // Up in a corner, out of the way of the card wherever that comes up.
  run_capture("xdotool windowmove " + *target + " 60 60 2>/dev/null");
  ASSERT_TRUE(eventually([&] {
    const auto p = placement(*target);
    return p && p->at.x < 200 && p->at.y < 200;
  }));
  std::optional<Point> field;
  ASSERT_TRUE(eventually([&] { return (field = dialog.entry_centre(*target)).has_value(); }, 20s));

  // Away from the dialog the dictation's paste has nowhere to go and waits
  // on the card.
  ASSERT_TRUE(click_desktop());
  auto card = paste_ready(session);
  ASSERT_TRUE(card) << session.log_tail();
  ASSERT_TRUE(press_once(session, *card, "over-desktop")) << "no drag token came up\n" << session.log_tail();
  steady_drop({1100, 600});
  EXPECT_TRUE(eventually([&] { return !drag_token(session); }, 20s)) << "the token hides";
  ASSERT_TRUE(eventually([&] { return shown_window(session.program(), compact).has_value(); }, 20s))
      << "the card shows again\n"
      << session.log_tail();
  EXPECT_EQ(history_count(session, "paste"), 0u);
  step("left waiting over the desktop");

  for (std::size_t drop = 1; drop <= 2; ++drop) {
    SCOPED_TRACE("drop " + std::to_string(drop));
    if (drop == 2) {
      ASSERT_TRUE(click_desktop());
      card = paste_ready(session);
      ASSERT_TRUE(card) << session.log_tail();
    }
    ASSERT_TRUE(press_once(session, *card, "drop-" + std::to_string(drop)))
        << "the press after a drag started no drag\n"
        << session.log_tail();
    steady_drop(*field);
    ASSERT_TRUE(eventually([&] { return hidden(session.program()); }, 20s))
        << "the card stays: the drop was not taken\n"
        << session.log_tail();
    EXPECT_TRUE(eventually([&] { return history_count(session, "paste") == drop; }, 20s)) << session.log_tail();
    step("dropped into the entry");
  }
  (void)save_window_png(root_window(), artifact("drag-dropped-in-a-row-into-entry.png"));
  const auto answer = dialog.answer(*target);
  ASSERT_TRUE(answer);
  std::size_t copies = 0;
  for (auto at = answer->find("二行目"); at != std::string::npos; at = answer->find("二行目", at + 1)) ++copies;
  EXPECT_EQ(copies, 2u) << "the entry holds: " << *answer;
  EXPECT_EQ(history_count(session, "paste"), 2u);
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// What a terminal wrote for the drop, each line end as LF: terminals hand a
// pasted CR LF on in ways of their own.
std::string with_lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A script for the terminal's shell that keeps every byte the terminal
// writes to it in `file`.
std::string raw_capture_into(const std::filesystem::path& dir, const std::filesystem::path& file) {
  const auto script = dir / "capture.sh";
  testing::write_file(script, "#!/bin/sh\nstty raw -echo\nexec cat > " + testing::quoted(file.string()) + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script.string();
}

// A page that is one textarea, its value in the window's title where the
// test reads it.
std::filesystem::path textarea_page(const DictationSession& session) {
  const auto page = session.dir() / "drop.html";
  testing::write_file(page, R"(<!doctype html><title>drop:</title><body style="margin:0">
<textarea id="t" style="width:100%;height:100vh;border:0"></textarea>
<script>const t = document.getElementById('t');
t.addEventListener('input', () => { document.title = 'drop:' + encodeURIComponent(t.value); });</script>)");
  return page;
}

// The dictation as the textarea keeps it (each line end as LF), as its title.
constexpr const char* kTextareaTitle =
    "drop:%E4%B8%80%E8%A1%8C%E7%9B%AE%0A%E4%BA%8C%E8%A1%8C%E7%9B%AE%0A%E4%B8%89%E8%A1%8C%E7%9B%AE";

// The browser window showing the page, found once it has drawn, and the
// middle of its textarea.
std::optional<Point> browser_window(std::string& window, std::chrono::seconds limit) {
  std::optional<Placement> p;
  eventually(
      [&] {
        const auto ids = lines(run_capture("xdotool search --onlyvisible --name '^drop:' 2>/dev/null"));
        if (ids.size() == 1 && (p = placement(ids[0])) && window_has_drawing(ids[0])) window = ids[0];
        return !window.empty();
      },
      limit);
  if (window.empty()) return std::nullopt;
  return p->centre();
}

// The page's title once the drop has changed it, without what the browser
// adds after it (" — Mozilla Firefox").
std::string page_title(const std::string& window) {
  std::string title;
  eventually(
      [&] {
        title = run_capture("xdotool getwindowname " + window + " 2>/dev/null");
        if (!title.empty() && title.back() == '\n') title.pop_back();
        if (const auto suffix = title.find(" — "); suffix != std::string::npos) title.resize(suffix);
        return title != "drop:";
      },
      20s);
  return title;
}

TEST_F(Drag, AQuickReleaseOverAChromiumTextareaDropsTheTextOnce) {
  if (!have("chromium")) GTEST_SKIP() << "chromium is not installed";
  DictationSession session;
  const auto page = textarea_page(session);
  std::string window;
  ASSERT_NO_FATAL_FAILURE(drop_waiting_dictation(session, [&]() -> std::optional<Point> {
    std::vector<std::string> argv = {"chromium",
                                     "--user-data-dir=" + (session.dir() / "chromium").string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-gpu",
                                     "--password-store=basic",
                                     "--window-position=700,150",
                                     "--window-size=500,400",
                                     "--app=file://" + page.string()};
    if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    desktop_->start(argv, {}, session.dir() / "chromium.log");
    return browser_window(window, 120s);
  }));
  EXPECT_EQ(page_title(window), kTextareaTitle);
  (void)save_window_png(root_window(), artifact("drag-dropped-into-chromium.png"));
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// A Firefox profile of the test's own: no first-run pages, updates,
// telemetry or reports, and every connection sent to a port on loopback
// where nothing listens; the window 500 by 400.
std::filesystem::path firefox_profile(const DictationSession& session) {
  const auto profile = session.dir() / "firefox";
  std::filesystem::create_directories(profile);
  std::string prefs;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"browser.shell.checkDefaultBrowser", "false"},
           {"browser.startup.homepage_override.mstone", "\"ignore\""},
           {"browser.startup.page", "0"},
           {"startup.homepage_welcome_url", "\"\""},
           {"startup.homepage_welcome_url.additional", "\"\""},
           {"browser.aboutwelcome.enabled", "false"},
           {"browser.sessionstore.resume_from_crash", "false"},
           {"datareporting.policy.dataSubmissionEnabled", "false"},
           {"datareporting.policy.firstRunURL", "\"\""},
           {"datareporting.healthreport.uploadEnabled", "false"},
           {"toolkit.telemetry.enabled", "false"},
           {"toolkit.telemetry.unified", "false"},
           {"toolkit.telemetry.archive.enabled", "false"},
           {"toolkit.crashreporter.enabled", "false"},
           {"app.update.enabled", "false"},
           {"app.update.auto", "false"},
           {"app.normandy.enabled", "false"},
           {"app.shield.optoutstudies.enabled", "false"},
           {"extensions.update.enabled", "false"},
           {"extensions.getAddons.cache.enabled", "false"},
           {"extensions.systemAddon.update.enabled", "false"},
           {"browser.search.update", "false"},
           {"browser.safebrowsing.malware.enabled", "false"},
           {"browser.safebrowsing.phishing.enabled", "false"},
           {"browser.safebrowsing.downloads.enabled", "false"},
           {"network.captive-portal-service.enabled", "false"},
           {"network.connectivity-service.enabled", "false"},
           {"network.dns.disablePrefetch", "true"},
           {"network.prefetch-next", "false"},
           {"network.trr.mode", "5"},
           {"network.proxy.type", "1"},
           {"network.proxy.http", "\"127.0.0.1\""},
           {"network.proxy.http_port", "9"},
           {"network.proxy.ssl", "\"127.0.0.1\""},
           {"network.proxy.ssl_port", "9"},
           {"network.proxy.socks", "\"127.0.0.1\""},
           {"network.proxy.socks_port", "9"},
           {"network.proxy.no_proxies_on", "\"\""},
           {"network.proxy.allow_hijacking_localhost", "true"},
       })
    prefs += "user_pref(\"" + key + "\", " + value + ");\n";
  testing::write_file(profile / "user.js", prefs);
  testing::write_file(profile / "xulstore.json",
                      R"({"chrome://browser/content/browser.xhtml":{"main-window":)"
                      R"({"screenX":"700","screenY":"150","width":"500","height":"400","sizemode":"normal"}}})");
  return profile;
}

// Firefox asks for the text while the pointer moves over it, before it
// answers the position: its answer comes late, and a release that does not
// wait for it ends the drag as a cancel.
TEST_F(Drag, AQuickReleaseOverAFirefoxTextareaDropsTheTextOnce) {
  if (!have("firefox-esr")) GTEST_SKIP() << "firefox-esr is not installed";
  DictationSession session;
  const auto page = textarea_page(session);
  std::string window;
  ASSERT_NO_FATAL_FAILURE(drop_waiting_dictation(session, [&]() -> std::optional<Point> {
    desktop_->start({"firefox-esr", "--no-remote", "--new-instance", "--profile", firefox_profile(session).string(),
                     "file://" + page.string()},
                    {"MOZ_ENABLE_WAYLAND=0", "MOZ_CRASHREPORTER_DISABLE=1"}, session.dir() / "firefox.log");
    return browser_window(window, 120s);
  }));
  EXPECT_EQ(page_title(window), kTextareaTitle);
  (void)save_window_png(root_window(), artifact("drag-dropped-into-firefox.png"));
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// An XDND target on the wire, strict as Firefox is: it fetches the text for
// each position before it answers it (with the position's time), and a drop
// that comes while a position waits for its answer is refused, as Firefox
// refuses one it has not yet decided about. A drop after the answer fetches
// the text once more and keeps it. One that `refuses` answers every
// position that it does not take the text.
class StrictXdndTarget {
 public:
  struct Seen {
    std::optional<std::string> dropped;  // the text a taken drop fetched
    int overtaken = 0;                   // drops that came before an answer
    int drops = 0;
  };

  explicit StrictXdndTarget(Point at, bool refuses = false) : refuses_(refuses) {
    display_ = XOpenDisplay(nullptr);
    if (!display_ || pipe(wake_) != 0) return;
    const auto atom = [&](const char* name) { return XInternAtom(display_, name, False); };
    enter_ = atom("XdndEnter");
    position_ = atom("XdndPosition");
    status_ = atom("XdndStatus");
    leave_ = atom("XdndLeave");
    drop_ = atom("XdndDrop");
    finished_ = atom("XdndFinished");
    selection_ = atom("XdndSelection");
    copy_ = atom("XdndActionCopy");
    utf8_ = atom("UTF8_STRING");
    property_ = atom("ORVANE_DROP");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), at.x, at.y, 400, 300, 0, 0, 0xFFFFFF);
    XStoreName(display_, window_, "strict-xdnd-target");
    const long version = 5;
    XChangeProperty(display_, window_, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XSelectInput(display_, window_, PropertyChangeMask);
    XMapWindow(display_, window_);
    XFlush(display_);
    thread_ = std::thread([this] { serve(); });
  }
  ~StrictXdndTarget() {
    if (thread_.joinable()) {
      (void)!write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : wake_)
      if (fd >= 0) close(fd);
    if (display_) XCloseDisplay(display_);
  }

  std::string window() const { return std::to_string(window_); }
  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    for (;;) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == ClientMessage && e.xclient.window == window_) on_message(e.xclient);
        if (e.type == SelectionNotify && e.xselection.requestor == window_) on_text(e.xselection);
      }
      pollfd fds[] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
    }
  }

  void on_message(const XClientMessageEvent& m) {
    const auto type = m.message_type;
    if (type == enter_) {
      source_ = static_cast<Window>(m.data.l[0]);
      unanswered_ = 0;
      fetches_.clear();
    } else if (type == position_ && static_cast<Window>(m.data.l[0]) == source_) {
      ++unanswered_;
      fetch(Fetch::ForPosition, static_cast<Time>(m.data.l[3]));
    } else if (type == drop_ && static_cast<Window>(m.data.l[0]) == source_) {
      {
        std::lock_guard lock(mutex_);
        ++seen_.drops;
        if (unanswered_ > 0) ++seen_.overtaken;
      }
      if (unanswered_ > 0 || refuses_) {
        finish(false);
      } else {
        fetch(Fetch::ForDrop, static_cast<Time>(m.data.l[2]));
      }
    } else if (type == leave_) {
      source_ = None;
    }
  }

  enum class Fetch { ForPosition, ForDrop };
  void fetch(Fetch why, Time time) {
    fetches_.push_back(why);
    XConvertSelection(display_, selection_, utf8_, property_, window_, time);
    XFlush(display_);
  }

  void on_text(const XSelectionEvent& e) {
    if (fetches_.empty() || source_ == None) return;
    const Fetch why = fetches_.front();
    fetches_.erase(fetches_.begin());
    std::optional<std::string> text;
    if (e.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, window_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                             &after, &data) == Success &&
          data)
        text.emplace(reinterpret_cast<const char*>(data), count);
      if (data) XFree(data);
    }
    if (why == Fetch::ForPosition) {
      --unanswered_;
      XClientMessageEvent status{};
      status.type = ClientMessage;
      status.window = source_;
      status.message_type = status_;
      status.format = 32;
      status.data.l[0] = static_cast<long>(window_);
      const bool takes = text && !refuses_;
      status.data.l[1] = takes ? 1 : 0;
      status.data.l[4] = takes ? static_cast<long>(copy_) : None;
      XSendEvent(display_, source_, False, NoEventMask, reinterpret_cast<XEvent*>(&status));
      XFlush(display_);
    } else {
      if (text) {
        std::lock_guard lock(mutex_);
        seen_.dropped = text;
      }
      finish(text.has_value());
    }
  }

  void finish(bool taken) {
    XClientMessageEvent finished{};
    finished.type = ClientMessage;
    finished.window = source_;
    finished.message_type = finished_;
    finished.format = 32;
    finished.data.l[0] = static_cast<long>(window_);
    finished.data.l[1] = taken ? 1 : 0;
    finished.data.l[2] = taken ? static_cast<long>(copy_) : None;
    XSendEvent(display_, source_, False, NoEventMask, reinterpret_cast<XEvent*>(&finished));
    XFlush(display_);
    source_ = None;
  }

  bool refuses_ = false;
  Display* display_ = nullptr;
  int wake_[2] = {-1, -1};
  Window window_ = None, source_ = None;
  Atom enter_ = None, position_ = None, status_ = None, leave_ = None, drop_ = None, finished_ = None;
  Atom selection_ = None, copy_ = None, utf8_ = None, property_ = None;
  int unanswered_ = 0;
  std::vector<Fetch> fetches_;
  std::thread thread_;
  std::mutex mutex_;
  Seen seen_;
};

// The drop waits for the target's answer to the release point, and only a
// target's answer that it takes the text lets it go.
TEST_F(Drag, AQuickReleaseWaitsForTheTargetsAnswerBeforeItDrops) {
  DictationSession session;
  std::unique_ptr<StrictXdndTarget> target;
  ASSERT_NO_FATAL_FAILURE(drop_waiting_dictation(session, [&]() -> std::optional<Point> {
    target = std::make_unique<StrictXdndTarget>(Point{700, 150});
    std::optional<Placement> p;
    eventually(
        [&] {
          return run_capture("xwininfo -id " + target->window() + " 2>/dev/null").find("IsViewable") !=
                     std::string::npos &&
                 (p = placement(target->window()));
        },
        30s);
    if (!p) return std::nullopt;
    return p->centre();
  }));
  EXPECT_EQ(target->seen().overtaken, 0) << "a drop came before the answer to the position it followed";
  EXPECT_EQ(target->seen().dropped.value_or(""), "一行目\r\n二行目\r\n三行目");
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// A target that refuses the text leaves it waiting on the card, and gets no
// drop.
TEST_F(Drag, AReleaseOverATargetThatRefusesLeavesTheTextWaiting) {
  DictationSession session;
  ASSERT_TRUE(session.pulse().wait_ready()) << read_file(session.pulse().log());
  Microphone microphone(session.pulse(), "");
  start(session);
  const auto card = paste_ready(session);
  ASSERT_TRUE(card) << session.log_tail();
  StrictXdndTarget target(Point{700, 150}, true);
  std::optional<Placement> p;
  ASSERT_TRUE(eventually(
      [&] {
        return run_capture("xwininfo -id " + target.window() + " 2>/dev/null").find("IsViewable") !=
                   std::string::npos &&
               (p = placement(target.window()));
      },
      30s));
  ASSERT_TRUE(press_and_pull(session, *card)) << "no drag token came up\n" << session.log_tail();
  quick_drop(p->centre());
  EXPECT_TRUE(eventually([&] { return !drag_token(session); }, 20s)) << "the token hides";
  EXPECT_TRUE(eventually([&] { return shown_window(session.program(), compact).has_value(); }, 20s))
      << "the card shows again\n"
      << session.log_tail();
  EXPECT_FALSE(history_text(session, "paste"));
  EXPECT_EQ(target.seen().drops, 0);
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// kitty and qterminal: a shell in each keeps what the terminal wrote.
struct TerminalCase {
  const char* name;
  std::vector<std::string> (*argv)(const std::string& script);
  std::vector<std::string> env;
};

void PrintTo(const TerminalCase& terminal, std::ostream* out) { *out << terminal.name; }

class DragIntoTerminal : public Drag, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(DragIntoTerminal, AQuickReleaseOverTheTerminalDropsTheTextOnce) {
  const TerminalCase& terminal = GetParam();
  if (!have(terminal.name)) GTEST_SKIP() << terminal.name << " is not installed";
  DictationSession session;
  const auto received = session.dir() / "received";
  ASSERT_NO_FATAL_FAILURE(drop_waiting_dictation(session, [&]() -> std::optional<Point> {
    const pid_t pid = desktop_->start(terminal.argv(raw_capture_into(session.dir().path(), received)), terminal.env,
                                      session.dir() / "terminal.log");
    const Window w = desktop_->wait_window_of(pid);
    // The shell has set the terminal raw once the file is there.
    if (w == 0 || !eventually([&] { return std::filesystem::exists(received); }, 60s)) return std::nullopt;
    const auto p = placement(std::to_string(w));
    if (!p) return std::nullopt;
    return p->centre();
  }));
  std::string text;
  EXPECT_TRUE(eventually([&] { return with_lf(text = read_file(received)).size() >= with_lf(kAnswer).size(); }, 20s))
      << "the terminal wrote: " << text;
  EXPECT_EQ(with_lf(read_file(received)), with_lf(kAnswer)) << "once, as dictated";
  (void)save_window_png(root_window(), artifact(std::string("drag-dropped-into-") + terminal.name + ".png"));
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// Emacs speaks XDND in Lisp of its own: a buffer there writes itself out
// whole at each change.
TEST_F(Drag, AQuickReleaseOverAnEmacsBufferDropsTheTextOnce) {
  if (!have("emacs")) GTEST_SKIP() << "emacs is not installed";
  DictationSession session;
  const auto received = session.dir() / "received";
  const auto ready = session.dir() / "ready";
  ASSERT_NO_FATAL_FAILURE(drop_waiting_dictation(session, [&]() -> std::optional<Point> {
    const auto string = [](const std::filesystem::path& path) {
      std::string out = "\"";
      for (char c : path.string()) out += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string(1, c);
      return out + "\"";
    };
    const std::string lisp =
        "(progn (switch-to-buffer \"drop\") (delete-other-windows)"
        " (add-hook 'after-change-functions (lambda (&rest _) (write-region nil nil " +
        string(received) + " nil 'silent)) nil t) (write-region \"\" nil " + string(ready) + " nil 'silent))";
    const pid_t pid = desktop_->start({"emacs", "-Q", "--geometry", "60x20+700+150", "--eval", lisp}, {},
                                      session.dir() / "emacs.log");
    const Window w = desktop_->wait_window_of(pid);
    if (w == 0 || !eventually([&] { return std::filesystem::exists(ready); }, 60s)) return std::nullopt;
    const auto p = placement(std::to_string(w));
    if (!p) return std::nullopt;
    return p->centre();
  }));
  std::string text;
  EXPECT_TRUE(eventually([&] { return with_lf(text = read_file(received)).size() >= with_lf(kAnswer).size(); }, 20s))
      << "the buffer holds: " << text;
  EXPECT_EQ(with_lf(read_file(received)), with_lf(kAnswer)) << "once, as dictated";
  (void)save_window_png(root_window(), artifact("drag-dropped-into-emacs.png"));
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Terminals, DragIntoTerminal,
                         ::testing::Values(
                             // kitty draws with OpenGL: the X server of the test has only the
                             // software one.
                             TerminalCase{"kitty",
                                          [](const std::string& script) {
                                            return std::vector<std::string>{"kitty",
                                                                            "--config",
                                                                            "NONE",
                                                                            "-o",
                                                                            "remember_window_size=no",
                                                                            "-o",
                                                                            "initial_window_width=500",
                                                                            "-o",
                                                                            "initial_window_height=360",
                                                                            script};
                                          },
                                          {"LIBGL_ALWAYS_SOFTWARE=1"}},
                             TerminalCase{"qterminal",
                                          [](const std::string& script) {
                                            return std::vector<std::string>{"qterminal", "-e", script};
                                          },
                                          {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
