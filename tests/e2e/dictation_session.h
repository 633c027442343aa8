#pragma once
// What the whole-dictation tests share: a user of their own running the built
// program under the test's X server, a private PulseAudio daemon whose pipe
// source speaks an espeak-ng sentence, the shortcuts pressed with xdotool, the
// program's windows found and pictured from outside, and its stored files.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings_json.h"
#include "platform/app_paths.h"
#include "platform/local_time.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/polling.h"
#include "support/temp_dir.h"

namespace orvane::e2e {

using namespace std::chrono_literals;
using testing::TempDir;

// The fixed answer of the stand-in speech server.
inline constexpr const char* kSpokenAnswer = "今日は良い天気ですね。";
// What espeak-ng says: kana, which its Japanese voice reads as words.
inline constexpr const char* kSpokenSentence = "きょうはいいてんきですね。";
inline constexpr const char* kReviewKey = "ctrl+shift+m";  // the default review shortcut "Control+Shift+M"

using testing::eventually;
using testing::lines;
using testing::run_capture;

// Where a slow machine spent its time, in the test's output.
inline void step(const char* name) {
  static const auto begin = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::fprintf(stderr, "[%6.1f s] %s\n", ms.count() / 1000.0, name);
}

inline bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

using testing::read_file;

inline std::string today_note_name() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d.md"); }

inline bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// Child processes of `parent` running `name`.
inline std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = read_file(entry.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:") && std::stoi(line.substr(5)) == parent) out.push_back(std::stoi(id));
    }
  }
  return out;
}

// Raw 16 kHz mono s16le speech with a short silence around it.
inline std::optional<std::string> spoken_sentence(const std::filesystem::path& dir, const std::string& sentence) {
  const auto wav = dir / "speech.wav", raw = dir / "speech.raw";
  const std::string command = "espeak-ng -v ja -w '" + wav.string() + "' '" + sentence + "' 2>/dev/null && sox '" +
                              wav.string() + "' -t raw -r 16000 -c 1 -e signed-integer -b 16 '" + raw.string() +
                              "' pad 0.3 0.3 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  auto bytes = read_file(raw);
  if (bytes.size() < 16000) return std::nullopt;
  return bytes;
}

// Feeds the pipe source in real time: silence, and the sentence once asked for.
class Microphone {
 public:
  Microphone(testing::PulsePipeServer& pulse, std::string speech) : pulse_(pulse), speech_(std::move(speech)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Microphone() {
    stop_ = true;
    thread_.join();
  }
  void speak() { speak_ = true; }
  bool spoken() const { return spoken_; }

 private:
  void run() {
    constexpr std::size_t kChunk = testing::PulsePipeServer::kRate / 20 * 2;  // 50 ms
    const std::string silence(kChunk, '\0');
    std::size_t offset = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      if (speak_ && offset < speech_.size()) {
        const std::size_t bytes = std::min(kChunk, speech_.size() - offset);
        // Speech is retried until the daemon takes it; silence may be dropped.
        if (pulse_.write_samples(speech_.data() + offset, bytes)) offset += bytes;
        if (offset >= speech_.size()) spoken_ = true;
      } else {
        (void)pulse_.write_samples(silence.data(), kChunk);
      }
      next += 50ms;
      std::this_thread::sleep_until(next);
    }
  }

  testing::PulsePipeServer& pulse_;
  std::string speech_;
  std::atomic<bool> stop_{false}, speak_{false}, spoken_{false};
  std::thread thread_;
};

struct Geometry {
  int width = 0, height = 0;
};

// The program's windows as xdotool finds them by its pid.
inline std::vector<std::string> windows_of(pid_t pid, bool visible_only) {
  return lines(run_capture(std::string("xdotool search --all ") + (visible_only ? "--onlyvisible " : "") + "--pid " +
                           std::to_string(pid) + " --name '^Orvane$' 2>/dev/null"));
}

inline std::optional<Geometry> geometry(const std::string& window) {
  const auto text = run_capture("xdotool getwindowgeometry " + window + " 2>/dev/null | sed -n 's/.*Geometry: //p'");
  Geometry g;
  if (std::sscanf(text.c_str(), "%dx%d", &g.width, &g.height) != 2) return std::nullopt;
  return g;
}

// The one shown window of the program when its size passes `fits`.
template <class F>
inline std::optional<std::string> shown_window(pid_t pid, F&& fits) {
  const auto shown = windows_of(pid, true);
  if (shown.size() != 1) return std::nullopt;
  auto g = geometry(shown[0]);
  if (!g || !fits(*g)) return std::nullopt;
  return shown[0];
}

inline bool compact(const Geometry& g) { return g.width == 298; }
inline bool expanded(const Geometry& g) { return g.width == 480; }

// What the window shows, or none when it is not on screen. The caller
// destroys the surface.
inline cairo_surface_t* window_image(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  const Window id = std::stoul(window);
  XWindowAttributes attrs;
  cairo_surface_t* image = nullptr;
  if (XGetWindowAttributes(display, id, &attrs) && attrs.map_state == IsViewable) {
    cairo_surface_t* source = cairo_xlib_surface_create(display, id, attrs.visual, attrs.width, attrs.height);
    image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, attrs.width, attrs.height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(source);
    cairo_surface_flush(image);
  }
  XCloseDisplay(display);
  return image;
}

// What the window shows, as a PNG in the build's artifacts folder.
inline bool save_window_png(const std::string& window, const std::filesystem::path& file) {
  cairo_surface_t* image = window_image(window);
  if (!image) return false;
  std::filesystem::create_directories(file.parent_path());
  const bool ok = cairo_surface_write_to_png(image, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

// Whether the page has drawn anything in the window: an empty page leaves
// it one colour.
inline bool window_has_drawing(const std::string& window) {
  cairo_surface_t* image = window_image(window);
  if (!image) return false;
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  bool drawn = false;
  std::uint32_t first = 0;
  for (int y = 0; y < height && !drawn; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, data + y * stride + x * 4, 4);
      if (x == 0 && y == 0) first = pixel;
      if (pixel != first) {
        drawn = true;
        break;
      }
    }
  }
  cairo_surface_destroy(image);
  return drawn;
}

// A user of its own (home, XDG folders, runtime folder, sound server) running the program.
class DictationSession {
 public:
  DictationSession() : pulse_(dir_ / "pulse") {
    for (const char* sub : {"run", "data", "config", "cache", "vault"}) std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    // The test's own variables are not the program's business.
    env_ = testing::environment_without({"HOME=", "XDG_", "PULSE_", "ORVANE_E2E_"});
    env_.push_back("HOME=" + dir_.path().string());
    env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env_.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env_.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env_.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    env_.push_back("PULSE_SERVER=" + pulse_.server());
    env_.push_back("PULSE_SOURCE=" + pulse_.source());
    // Under Xvfb, with no compositing manager, the GL-composited page of a
    // transparent window never reaches its X window, so no picture of it
    // could be taken; the page is drawn without GL instead.
    env_.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  }
  ~DictationSession() {
    if (alive(program_)) {
      kill(program_, SIGKILL);
      waitpid(program_, nullptr, 0);
    }
    for (pid_t pid : server_pids()) {
      if (alive(pid)) kill(pid, SIGKILL);
    }
  }

  testing::PulsePipeServer& pulse() { return pulse_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path vault() const { return dir_ / "vault"; }
  std::filesystem::path app_data() const { return dir_ / "data/app.orvane.desktop"; }
  pid_t program() const { return program_; }

  // Settings for a dictation without correction, a review into the vault,
  // toggle mode and silence; the paste shortcut is the default chord.
  AppSettings base_settings() const {
    AppSettings s = default_app_settings();
    s.proofreadingEnabled = false;
    s.obsidianFolder = vault().string();
    s.inputMode = "toggle";
    s.soundEffects = false;
    return s;
  }

  void write_settings(const AppSettings& s) {
    std::filesystem::create_directories(app_data());
    testing::write_file(app_data() / "settings.json", settings_to_json(s).dump(2));
  }

  // The same with a local speech server.
  AppSettings local_server_settings(const std::filesystem::path& server, const std::filesystem::path& model) const {
    AppSettings s = base_settings();
    s.transcriptionProvider = "whisper.cpp";
    s.whisperModel = "custom";
    s.whisperCppBinary = server.string();
    s.whisperCppModel = model.string();
    return s;
  }
  void write_settings(const std::filesystem::path& server, const std::filesystem::path& model) {
    write_settings(local_server_settings(server, model));
  }

  // The same with the stand-in speech server `server` answering every
  // recording with `answer` and logging its requests to server_log().
  AppSettings stand_in_settings(const std::filesystem::path& server, const std::string& answer) const {
    const auto script = dir_ / "whisper-script.json";
    testing::write_file(script,
                        nlohmann::json{{"mode", "ok"}, {"text", answer}, {"log", server_log().string()}}.dump());
    return local_server_settings(server, script);
  }

  // The program's folders, as it derives them from the session's XDG variables.
  AppPaths paths() const { return AppPaths(dir_ / "data", dir_ / "cache", {}); }

  // Without `autostart` the settings window comes up once the program is set up.
  void start(bool autostart = true) {
    const auto log = dir_ / "orvane.log";
    std::vector<std::string> argv{ORVANE_PROGRAM};
    if (autostart) argv.emplace_back("--autostart");
    program_ = testing::spawn_child(std::move(argv), env_, {log, log});
  }

  // Ends the program as a logout does; its exit step ends the speech server.
  int stop() {
    kill(program_, SIGTERM);
    int status = 0;
    if (waitpid(program_, &status, 0) != program_) return -1;
    program_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  std::filesystem::path server_log() const { return dir_ / "whisper-events.jsonl"; }

  std::vector<pid_t> server_pids() const {
    std::vector<pid_t> out;
    std::ifstream in(server_log());
    for (std::string line; std::getline(in, line);) {
      auto event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_discarded() && event.value("event", "") == "start") out.push_back(event.value("pid", -1));
    }
    return out;
  }

  std::string log_tail() const { return read_file(dir_ / "orvane.log"); }

 private:
  TempDir dir_;
  testing::PulsePipeServer pulse_;
  std::vector<std::string> env_;
  pid_t program_ = -1;
};

// The largest absolute sample of raw 16-bit little-endian PCM.
inline int pcm16_peak(std::string_view pcm) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, pcm.data() + i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

// The same of a 16-bit PCM WAV file's data.
inline int wav_peak(const std::string& wav) {
  const auto at = wav.find("data");
  if (wav.compare(0, 4, "RIFF") != 0 || at == std::string::npos) return -1;
  return pcm16_peak(std::string_view(wav).substr(std::min(wav.size(), at + 8)));
}

inline bool hidden(pid_t pid) { return windows_of(pid, true).empty(); }

// The entry of the history with this target, if any.
inline std::optional<std::string> history_text(const DictationSession& session, const std::string& target) {
  auto history = nlohmann::json::parse(read_file(session.app_data() / "history.json"), nullptr, false);
  if (!history.is_array()) return std::nullopt;
  for (const auto& entry : history) {
    if (entry.is_object() && entry.value("target", "") == target) return entry.value("text", "");
  }
  return std::nullopt;
}

// How many history entries have this target.
inline std::size_t history_count(const DictationSession& session, const std::string& target) {
  auto history = nlohmann::json::parse(read_file(session.app_data() / "history.json"), nullptr, false);
  std::size_t n = 0;
  if (history.is_array())
    for (const auto& e : history) n += e.is_object() && e.value("target", "") == target;
  return n;
}

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    for (const char* tool : {"pulseaudio", "espeak-ng", "sox", "xdotool"}) {
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }

  // The session's sound server ready and the sentence made to speak into its
  // microphone; none (with the failure added) when either is missing.
  std::unique_ptr<Microphone> microphone_for(DictationSession& session) {
    if (!session.pulse().wait_ready()) {
      ADD_FAILURE() << read_file(session.pulse().log());
      return nullptr;
    }
    auto speech = spoken_sentence(session.dir().path(), kSpokenSentence);
    if (!speech) {
      ADD_FAILURE() << "espeak-ng and sox made no speech";
      return nullptr;
    }
    return std::make_unique<Microphone>(session.pulse(), *speech);
  }

  // Presses the review shortcut until the program's one window passes
  // `fits`: a press made before the program has grabbed the key is lost.
  std::optional<std::string> press_until(pid_t pid, bool (*fits)(const Geometry&), int presses = 3,
                                         const char* keys = kReviewKey) {
    for (int i = 0; i < presses; ++i) {
      if (auto w = shown_window(pid, fits)) return w;
      run_capture(std::string("xdotool key --clearmodifiers ") + keys);
      std::optional<std::string> window;
      if (eventually([&] { return (window = shown_window(pid, fits)).has_value(); }, 15s)) return window;
    }
    return std::nullopt;
  }

  // Starts the program and, once its windows exist, the recording: the
  // compact overlay's window.
  std::optional<std::string> start_recording(DictationSession& session, const char* keys = kReviewKey) {
    session.start();
    step("program started");
    if (!eventually([&] { return windows_of(session.program(), false).size() >= 3; }, 60s)) {
      ADD_FAILURE() << "the program's windows never came up\n" << session.log_tail();
      return std::nullopt;
    }
    step("windows created");
    auto recording = press_until(session.program(), compact, 3, keys);
    if (!recording) ADD_FAILURE() << "no recording overlay\n" << session.log_tail();
    return recording;
  }

  // Stops the recording with the shortcut: the expanded review's window.
  std::optional<std::string> stop_for_review(DictationSession& session) {
    run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
    std::optional<std::string> review;
    if (!eventually([&] { return (review = shown_window(session.program(), expanded)).has_value(); })) {
      std::string shown;
      for (const auto& w : windows_of(session.program(), true)) {
        const auto g = geometry(w);
        shown += " " + w + (g ? "=" + std::to_string(g->width) + "x" + std::to_string(g->height) : std::string());
        (void)save_window_png(w, std::filesystem::path(ORVANE_ARTIFACT_DIR) / ("e2e-no-review-" + w + ".png"));
      }
      ADD_FAILURE() << "no review overlay; shown:" << (shown.empty() ? " none" : shown) << "\n" << session.log_tail();
    }
    return review;
  }

  // Approves the shown review with the shortcut: `text` becomes today's
  // note's one line and the history's entry for the vault.
  void approve_into_note_and_history(DictationSession& session, const std::string& text) {
    EXPECT_FALSE(std::filesystem::exists(session.vault() / today_note_name())) << "stored before the approval";
    step("approving");
    run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
    const auto note = session.vault() / today_note_name();
    ASSERT_TRUE(eventually([&] { return read_file(note).find(text) != std::string::npos; }))
        << "today's note: " << read_file(note) << "\n"
        << session.log_tail();
    EXPECT_EQ(read_file(note), "- " + text + "\n");
    step("note written");
    std::optional<std::string> stored;
    ASSERT_TRUE(eventually([&] { return (stored = history_text(session, "obsidian")) == text; }))
        << read_file(session.app_data() / "history.json");
    step("history written");
  }
};

}  // namespace orvane::e2e
