// A whole dictation with the built program under the test's X server: a
// private PulseAudio daemon whose pipe source speaks an espeak-ng sentence,
// the review shortcut pressed with xdotool (toggle: once to start, once to
// stop), a local speech server answering the recording, the review approved
// with the same shortcut, and the line in today's note and in the history.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings_json.h"
#include "support/pulse_server.h"
#include "support/polling.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The fixed answer of the stand-in speech server.
constexpr const char* kSpokenAnswer = "今日は良い天気ですね。";
// What espeak-ng says: kana, which its Japanese voice reads as words.
constexpr const char* kSpokenSentence = "きょうはいいてんきですね。";
constexpr const char* kReviewKey = "ctrl+shift+m";  // the default review shortcut "Control+Shift+M"

using testing::eventually;
using testing::lines;
using testing::run_capture;

// Where a slow machine spent its time, in the test's output.
void step(const char* name) {
  static const auto begin = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::fprintf(stderr, "[%6.1f s] %s\n", ms.count() / 1000.0, name);
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string today_note_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.md", &local);
  return name;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::filesystem::path& log) {
  std::vector<std::string> argv = args, envv = env;
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envv) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// Child processes of `parent` running `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = read_text(entry.path() / "comm");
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
std::optional<std::string> spoken_sentence(const std::filesystem::path& dir, const std::string& sentence) {
  const auto wav = dir / "speech.wav", raw = dir / "speech.raw";
  const std::string command = "espeak-ng -v ja -w '" + wav.string() + "' '" + sentence + "' 2>/dev/null && sox '" +
                              wav.string() + "' -t raw -r 16000 -c 1 -e signed-integer -b 16 '" + raw.string() +
                              "' pad 0.3 0.3 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  auto bytes = read_text(raw);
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
std::vector<std::string> windows_of(pid_t pid, bool visible_only) {
  return lines(run_capture(std::string("xdotool search --all ") + (visible_only ? "--onlyvisible " : "") + "--pid " +
                           std::to_string(pid) + " --name '^Orvane$' 2>/dev/null"));
}

std::optional<Geometry> geometry(const std::string& window) {
  const auto text = run_capture("xdotool getwindowgeometry " + window + " 2>/dev/null | sed -n 's/.*Geometry: //p'");
  Geometry g;
  if (std::sscanf(text.c_str(), "%dx%d", &g.width, &g.height) != 2) return std::nullopt;
  return g;
}

// The one shown window of the program when its size passes `fits`.
template <class F>
std::optional<std::string> shown_window(pid_t pid, F&& fits) {
  const auto shown = windows_of(pid, true);
  if (shown.size() != 1) return std::nullopt;
  auto g = geometry(shown[0]);
  if (!g || !fits(*g)) return std::nullopt;
  return shown[0];
}

bool compact(const Geometry& g) { return g.width == 298; }
bool expanded(const Geometry& g) { return g.width == 480; }

// What the window shows, as a PNG in the build's artifacts folder.
bool save_window_png(const std::string& window, const std::filesystem::path& file) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window id = std::stoul(window);
  XWindowAttributes attrs;
  bool ok = false;
  if (XGetWindowAttributes(display, id, &attrs) && attrs.map_state == IsViewable) {
    cairo_surface_t* source = cairo_xlib_surface_create(display, id, attrs.visual, attrs.width, attrs.height);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, attrs.width, attrs.height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::filesystem::create_directories(file.parent_path());
    ok = cairo_surface_write_to_png(image, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(image);
    cairo_surface_destroy(source);
  }
  XCloseDisplay(display);
  return ok;
}

// A user of its own (home, XDG folders, runtime folder, sound server) running the program.
class DictationSession {
 public:
  DictationSession() : pulse_(dir_ / "pulse") {
    for (const char* sub : {"run", "data", "config", "cache", "vault"}) std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("PULSE_")) continue;
      env_.push_back(v);
    }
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

  // Settings for a local speech server without correction, a review into
  // the vault, toggle mode, silence, and a paste shortcut X11 can grab.
  void write_settings(const std::filesystem::path& server, const std::filesystem::path& model) {
    AppSettings s = default_app_settings();
    s.transcriptionProvider = "whisper.cpp";
    s.whisperModel = "custom";
    s.whisperCppBinary = server.string();
    s.whisperCppModel = model.string();
    s.proofreadingEnabled = false;
    s.obsidianFolder = vault().string();
    s.inputMode = "toggle";
    s.pasteShortcut = "Control+Alt+P";
    s.soundEffects = false;
    std::filesystem::create_directories(app_data());
    testing::write_file(app_data() / "settings.json", settings_to_json(s).dump(2));
  }

  void start() { program_ = spawn({ORVANE_PROGRAM, "--autostart"}, env_, dir_ / "orvane.log"); }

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

  std::string log_tail() const { return read_text(dir_ / "orvane.log"); }

 private:
  TempDir dir_;
  testing::PulsePipeServer pulse_;
  std::vector<std::string> env_;
  pid_t program_ = -1;
};

// The largest absolute sample of a 16-bit PCM WAV file's data.
int wav_peak(const std::string& wav) {
  const auto at = wav.find("data");
  if (wav.compare(0, 4, "RIFF") != 0 || at == std::string::npos) return -1;
  int peak = 0;
  for (std::size_t i = at + 8; i + 1 < wav.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    for (const char* tool : {"pulseaudio", "espeak-ng", "sox", "xdotool"}) {
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }

  // Presses the review shortcut until the program's one window passes
  // `fits`: a press made before the program has grabbed the key is lost.
  std::optional<std::string> press_until(pid_t pid, bool (*fits)(const Geometry&), int presses = 3) {
    for (int i = 0; i < presses; ++i) {
      if (auto w = shown_window(pid, fits)) return w;
      run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
      std::optional<std::string> window;
      if (eventually([&] { return (window = shown_window(pid, fits)).has_value(); }, 15s)) return window;
    }
    return std::nullopt;
  }
};

bool hidden(pid_t pid) { return windows_of(pid, true).empty(); }

// The entry of the history with this target, if any.
std::optional<std::string> history_text(const DictationSession& session, const std::string& target) {
  auto history = nlohmann::json::parse(read_text(session.app_data() / "history.json"), nullptr, false);
  if (!history.is_array()) return std::nullopt;
  for (const auto& entry : history) {
    if (entry.is_object() && entry.value("target", "") == target) return entry.value("text", "");
  }
  return std::nullopt;
}

TEST_F(Dictation, SpokenSentenceIsReviewedAndLandsInTodaysNoteAndTheHistory) {
  DictationSession session;
  ASSERT_TRUE(session.pulse().wait_ready()) << read_text(session.pulse().log());
  auto speech = spoken_sentence(session.dir().path(), kSpokenSentence);
  ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
  Microphone microphone(session.pulse(), *speech);

  const auto script = session.dir() / "whisper-script.json";
  testing::write_file(script, nlohmann::json{{"mode", "ok"}, {"text", kSpokenAnswer},
                                             {"log", session.server_log().string()}}.dump());
  session.write_settings(FAKE_WHISPER_SERVER, script);
  session.start();
  step("program started");
  ASSERT_TRUE(eventually([&] { return windows_of(session.program(), false).size() >= 3; }, 60s))
      << session.log_tail();

  // Start: the compact recording overlay comes up.
  step("windows created");
  auto recording = press_until(session.program(), compact);
  ASSERT_TRUE(recording) << "no recording overlay\n" << session.log_tail();
  microphone.speak();
  step("speaking");
  ASSERT_TRUE(eventually([&] { return microphone.spoken(); }));
  std::this_thread::sleep_for(1s);  // what waits in the pipe and the trailing silence reach the recording

  step("spoken");
  EXPECT_TRUE(save_window_png(*recording, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-recording.png"));
  // Stop: the speech server gets the file, and the review comes up expanded.
  run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
  std::optional<std::string> review;
  ASSERT_TRUE(eventually([&] { return (review = shown_window(session.program(), expanded)).has_value(); }))
      << "no review overlay\n" << session.log_tail();
  ASSERT_TRUE(eventually([&] { return read_text(session.server_log()).find("\"inference\"") != std::string::npos; }))
      << "the speech server got no request";
  std::this_thread::sleep_for(1s);  // the page lays the text out before the picture
  EXPECT_TRUE(save_window_png(*review, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-review.png"));

  step("review shown");
  // The recording the server received carries the spoken sentence.
  const std::string uploaded = read_text(session.server_log().string() + ".file");
  EXPECT_GT(wav_peak(uploaded), 1000) << "the upload holds " << uploaded.size() << " bytes of silence";
  EXPECT_GT(uploaded.size(), 16000u * 2);

  // Nothing is stored before the approval.
  EXPECT_FALSE(std::filesystem::exists(session.vault() / today_note_name()));

  step("approving");
  // Approve with the same shortcut while the review is on screen.
  run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
  const auto note = session.vault() / today_note_name();
  ASSERT_TRUE(eventually([&] { return read_text(note).find(kSpokenAnswer) != std::string::npos; }))
      << "today's note: " << read_text(note) << "\n" << session.log_tail();
  EXPECT_EQ(read_text(note), std::string("- ") + kSpokenAnswer + "\n");
  if (auto shown = shown_window(session.program(), [](const Geometry&) { return true; })) {
    (void)save_window_png(*shown, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-saved.png");
  }

  bool in_history = false;
  step("note written");
  ASSERT_TRUE(eventually([&] {
    auto history = nlohmann::json::parse(read_text(session.app_data() / "history.json"), nullptr, false);
    if (!history.is_array()) return false;
    for (const auto& entry : history) {
      if (entry.is_object() && entry.value("target", "") == "obsidian" && entry.value("text", "") == kSpokenAnswer)
        in_history = true;
    }
    return in_history;
  })) << read_text(session.app_data() / "history.json");

  step("history written");
  // The program ends cleanly and takes its speech server with it.
  const auto servers = session.server_pids();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
  EXPECT_TRUE(eventually([&] { return !alive(servers[0]); }, 20s));
  step("program ended");
}

// The real whisper-server with a tiny model of random weights: it answers
// some text (a review, approved into the note) or none (the "nothing
// detected" error, after which the overlay hides on its own).
TEST_F(Dictation, RealSpeechServerWithATinyModelAnswersTheRecording) {
  if (!std::filesystem::exists(REAL_WHISPER_SERVER)) GTEST_SKIP() << "whisper-server is not built (scripts/setup)";
  DictationSession session;
  ASSERT_TRUE(session.pulse().wait_ready()) << read_text(session.pulse().log());
  auto speech = spoken_sentence(session.dir().path(), kSpokenSentence);
  ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
  Microphone microphone(session.pulse(), *speech);
  const auto model = session.dir() / "tiny-random.bin";
  ASSERT_EQ(std::system((std::string("'") + TINY_MODEL_MAKER + "' '" + model.string() + "'").c_str()), 0);
  session.write_settings(REAL_WHISPER_SERVER, model);
  session.start();
  ASSERT_TRUE(eventually([&] { return windows_of(session.program(), false).size() >= 3; }, 60s))
      << session.log_tail();

  ASSERT_TRUE(press_until(session.program(), compact)) << "no recording overlay\n" << session.log_tail();
  microphone.speak();
  ASSERT_TRUE(eventually([&] { return microphone.spoken(); }));
  std::this_thread::sleep_for(1s);
  run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);

  std::optional<std::string> review;
  ASSERT_TRUE(eventually([&] {
    review = shown_window(session.program(), expanded);
    return review.has_value() || hidden(session.program());
  }, 60s)) << "neither a review nor an error\n" << session.log_tail();
  if (!review) {
    EXPECT_FALSE(history_text(session, "obsidian"));
    EXPECT_EQ(session.stop(), 128 + SIGTERM);
    GTEST_SKIP() << "the random model heard nothing in this recording";
  }
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(save_window_png(*review, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-review-whisper.png"));
  run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
  const auto note = session.vault() / today_note_name();
  ASSERT_TRUE(eventually([&] { return !read_text(note).empty(); })) << session.log_tail();
  std::optional<std::string> stored;
  ASSERT_TRUE(eventually([&] { return (stored = history_text(session, "obsidian")).has_value(); }));
  EXPECT_FALSE(stored->empty());
  EXPECT_EQ(read_text(note), "- " + *stored + "\n");

  const auto servers = children_named(session.program(), "whisper-server");
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
  const bool ended = eventually([&] { return !alive(servers[0]); }, 20s);
  if (!ended) kill(servers[0], SIGKILL);
  EXPECT_TRUE(ended) << "the speech server outlived the program";
}

}  // namespace
}  // namespace orvane
