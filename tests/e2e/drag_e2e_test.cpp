// Dragging a waiting paste out of the capture card with the built program,
// under the test's X server with a real window manager (openbox) and a real
// GTK application as the drop target (zenity's entry); the mouse is driven
// with xdotool as a user's hand would.
#include <gtest/gtest.h>

#include "e2e/dictation_session.h"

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

// The window manager of the session's desktop, for as long as the test runs.
class WindowManager {
 public:
  explicit WindowManager(const std::filesystem::path& log) {
    pid_ = testing::spawn_child({"openbox", "--sm-disable"}, std::nullopt, {log, log}, true);
  }
  ~WindowManager() {
    if (alive(pid_)) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() {
    return eventually([] { return run_capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                                  std::string::npos; },
                      30s);
  }

 private:
  pid_t pid_ = -1;
};

// A GTK entry dialog that prints what it holds when Enter is pressed.
class EntryDialog {
 public:
  EntryDialog(const std::filesystem::path& dir, const std::string& title) : title_(title), out_(dir / (title + ".out")) {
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
    eventually([&] {
      auto ids = lines(run_capture("xdotool search --onlyvisible --name '^" + title_ + "$' 2>/dev/null"));
      if (ids.size() == 1 && placement(ids[0])) found = ids[0];
      return found.has_value();
    }, 30s);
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
    return read_text(out_);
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
    for (const char* tool : {"openbox", "zenity", "xprop", "xwininfo"}) {
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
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
      const auto log = read_text(session.server_log());
      std::size_t n = 0;
      for (auto at = log.find("\"inference\""); at != std::string::npos; at = log.find("\"inference\"", at + 1)) ++n;
      return n;
    };
    const std::size_t before = answered();
    if (!press_until(session.program(), compact, 3, kChord)) return std::nullopt;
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
    return eventually([&] {
      const auto p = placement(token);
      return p && std::abs(p->centre().x - to.x) <= 1 && std::abs(p->centre().y - to.y) <= 1;
    }, 10s);
  }

  std::filesystem::path artifact(const std::string& name) {
    return std::filesystem::path(ORVANE_ARTIFACT_DIR) / name;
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
  WindowManager wm(session.dir() / "openbox.log");
  ASSERT_TRUE(wm.ready());
  ASSERT_TRUE(session.pulse().wait_ready()) << read_text(session.pulse().log());
  Microphone microphone(session.pulse(), "");
  start(session);
  step("program started");

  // Released over the bare desktop: nothing takes it, the text still waits.
  auto card = paste_ready(session);
  ASSERT_TRUE(card) << session.log_tail();
  step("paste ready");
  auto token = press_and_pull(session, *card);
  ASSERT_TRUE(token) << "no drag token came up\n" << [&]{ std::string o; for (auto& l : lines(session.log_tail())) if (l.find("ALSA")==std::string::npos && l.find("ack")==std::string::npos) o += l + "\n"; return o; }();
  ASSERT_TRUE(move_to(*token, {1700, 900}));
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
  EXPECT_TRUE(eventually([&] {
    if (dialog.shows_drop_highlight(*target)) return true;
    mouse("mousemove " + std::to_string(field->x + nudge) + " " + std::to_string(field->y));
    nudge = -nudge;
    return false;
  }, 30s)) << "the entry never showed that it takes the drop";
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
  ASSERT_TRUE(move_to(*token, {1500, 800}));
  run_capture("xdotool key Escape");
  EXPECT_TRUE(eventually([&] { return hidden(session.program()); }, 20s)) << session.log_tail();
  mouse("mouseup 1");
  const auto history = nlohmann::json::parse(read_text(session.app_data() / "history.json"), nullptr, false);
  EXPECT_EQ(history.size(), 1u) << "only the dropped text is in the history";
  step("dismissed with Escape");
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

}  // namespace
}  // namespace orvane
