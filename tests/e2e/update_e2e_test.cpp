// Updates end to end with the real program. It is installed the way a user
// installs it (`cmake --install` into a prefix of the test's own), started
// on a desktop with the accessibility bus, through which the test reads the
// settings window and presses its buttons as a user would, and it asks its
// release host at its real name inside a private network, where that name
// leads to the test's HTTPS host on loopback and the system bundle trusts the
// test's CA. The two programs differ from `orvane` only in their build
// settings: the test's signing key and, for the newer one, its version.
#include <gtest/gtest.h>

// Before Xlib, whose macros (Success, ...) would break cpp-httplib's names.
#include <httplib.h>

#include <atspi/atspi.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "e2e/private_network.h"
#include "services/update_signature.h"
#include "support/private_desktop.h"
#include "support/test_certificates.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using e2e::HostAddress;
using testing::eventually;
using testing::quoted;
using testing::read_file;
using testing::run_capture;

constexpr const char* kReleaseHost = "releases.orvane.invalid";
constexpr const char* kReleaseAddress = "127.0.0.4";
constexpr const char* kFeedPath = "/orvane/Orvane/releases/latest/download/latest.json";
// The installed program's version and the offered one, one patch later.
const std::string kOld = ORVANE_VERSION_OLD, kNew = ORVANE_VERSION_NEW;
const std::string kPackageName = "orvane-" + kNew + "-linux-x86_64.tar.gz";
const std::string kPackagePath = "/orvane/Orvane/releases/download/v" + kNew + "/" + kPackageName;

const char* inner(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::filesystem::path artifact(const std::string& name) { return std::filesystem::path(ORVANE_ARTIFACT_DIR) / name; }

void step(const char* name) {
  static const auto begin = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::fprintf(stderr, "[%6.1f s] %s\n", ms.count() / 1000.0, name);
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

bool alive(pid_t pid) {
  return pid > 0 && kill(pid, 0) == 0 &&
         read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos;
}

// The release host: the feed and the one package, the package's second half
// held back until the test has seen the download under way.
class ReleaseHost {
 public:
  ReleaseHost() : server_(inner("ORVANE_E2E_CERTIFICATE"), inner("ORVANE_E2E_KEY")) {
    server_.Get(kFeedPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++feed_requests_;
      res.set_content(feed_, "application/json");
    });
    server_.Get(kPackagePath, [this](const httplib::Request&, httplib::Response& res) {
      std::string package;
      {
        std::lock_guard lock(mutex_);
        package = package_;
      }
      res.set_content_provider(package.size(), "application/octet-stream",
                               [this, package](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t half = package.size() / 2;
                                 if (offset < half) return sink.write(package.data(), half);
                                 std::unique_lock lock(mutex_);
                                 released_.wait(lock, [&] { return !hold_; });
                                 return sink.write(package.data() + offset, package.size() - offset);
                               });
    });
    ok_ = server_.bind_to_port(kReleaseAddress, 443);
    if (ok_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReleaseHost() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  void offer(std::string feed, std::string package, bool hold) {
    std::lock_guard lock(mutex_);
    feed_ = std::move(feed);
    package_ = std::move(package);
    hold_ = hold;
  }
  int feed_requests() {
    std::lock_guard lock(mutex_);
    return feed_requests_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    released_.notify_all();
  }

 private:
  httplib::SSLServer server_;
  bool ok_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::string feed_ = "{}", package_;
  bool hold_ = false;
  int feed_requests_ = 0;
};

// The program's settings window as the accessibility bus shows it.
class ProgramWindow {
 public:
  explicit ProgramWindow(pid_t pid) : pid_(pid) {}
  ~ProgramWindow() {
    if (app_) g_object_unref(app_);
  }

  // Every text of the window, one per line: names and text contents.
  std::string text() {
    std::string out;
    walk([&](AtspiAccessible* node) {
      if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
        if (*name) out += std::string(name) + "\n";
        g_free(name);
      }
      if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        if (gchar* content = atspi_text_get_text(text, 0, -1, nullptr)) {
          if (*content) out += std::string(content) + "\n";
          g_free(content);
        }
        g_object_unref(text);
      }
      return false;
    });
    return out;
  }

  // Role, name and text of every node, for a failure's message.
  std::string tree() {
    std::string out;
    walk([&](AtspiAccessible* node) {
      gchar* role = atspi_accessible_get_role_name(node, nullptr);
      gchar* name = atspi_accessible_get_name(node, nullptr);
      out += std::string(role ? role : "?") + " | " + (name ? name : "");
      g_free(role);
      g_free(name);
      if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        if (gchar* content = atspi_text_get_text(text, 0, -1, nullptr)) {
          out += std::string(" | ") + content;
          g_free(content);
        }
        g_object_unref(text);
      }
      out += "\n";
      return false;
    });
    return out;
  }

  // The text of the window's error notice (a failed setup step, such as a
  // shortcut another program holds); empty while none is shown.
  std::string notice() {
    std::string out;
    bool in_notice = false;
    walk([&](AtspiAccessible* node) {
      const AtspiRole role = atspi_accessible_get_role(node, nullptr);
      if (role == ATSPI_ROLE_INFO_BAR) in_notice = true;
      else if (in_notice && role == ATSPI_ROLE_LABEL) {
        if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
          out += name;
          g_free(name);
        }
      } else if (in_notice && role == ATSPI_ROLE_PUSH_BUTTON) {
        in_notice = false;  // its 閉じる ends it
      }
      return false;
    });
    return out;
  }

  bool shows(const std::string& wanted) { return text().find(wanted) != std::string::npos; }

  // Presses the push button of that name, as a click would.
  bool press(const std::string& label) {
    bool pressed = false;
    walk([&](AtspiAccessible* node) {
      if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_PUSH_BUTTON) return false;
      gchar* name = atspi_accessible_get_name(node, nullptr);
      const bool match = name && label == name;
      g_free(name);
      if (!match) return false;
      if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
        pressed = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
      }
      return true;
    });
    return pressed;
  }

 private:
  template <class F>
  void walk(F&& visit) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!app_) app_ = find_app();
    if (!app_) return;
    atspi_accessible_clear_cache(app_);
    std::vector<std::pair<AtspiAccessible*, int>> todo = {{static_cast<AtspiAccessible*>(g_object_ref(app_)), 0}};
    bool done = false;
    while (!todo.empty()) {
      auto [node, depth] = todo.back();
      todo.pop_back();
      if (!done && visit(node)) done = true;
      const gint count = done || depth > 40 ? 0 : atspi_accessible_get_child_count(node, nullptr);
      for (gint i = count - 1; i >= 0; --i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr))
          todo.push_back({child, depth + 1});
      }
      g_object_unref(node);
    }
  }

  AtspiAccessible* find_app() const {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && !found; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (!app) continue;
      if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid_) found = app;
      else g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
  }

  pid_t pid_;
  AtspiAccessible* app_ = nullptr;
};

// The secret key file of orvane-release keygen, for a signature the tool
// would never make (another platform's).
std::optional<std::pair<std::array<unsigned char, 64>, std::array<unsigned char, 8>>> read_secret_key(
    const std::filesystem::path& file) {
  const std::string text = read_file(file);
  const auto line_end = text.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  std::string line = text.substr(line_end + 1);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 74) return std::nullopt;
  std::pair<std::array<unsigned char, 64>, std::array<unsigned char, 8>> key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.second.begin());
  std::copy(raw->begin() + 10, raw->end(), key.first.begin());
  return key;
}

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// The speech server beside the program, started as the program starts it
// (-m, --host, --port), turns a recording into text on loopback.
bool speech_server_transcribes(const std::filesystem::path& server, const std::filesystem::path& dir) {
  const auto script = dir / "speech-server.json";
  testing::write_file(script, R"({"mode":"ok","text":"ローカルで認識しました"})");
  const int port = free_loopback_port();
  const std::string path = server.string(), model = script.string(), port_text = std::to_string(port);
  char* const argv[] = {const_cast<char*>(path.c_str()),      const_cast<char*>("-m"),
                        const_cast<char*>(model.c_str()),     const_cast<char*>("--host"),
                        const_cast<char*>("127.0.0.1"),       const_cast<char*>("--port"),
                        const_cast<char*>(port_text.c_str()), nullptr};
  pid_t pid = 0;
  if (port == 0 || posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  httplib::Client client("127.0.0.1", port);
  const bool transcribed = eventually(
      [&] {
        auto reply =
            client.Post("/inference", httplib::MultipartFormDataItems{{"file", "RIFF", "voice.wav", "audio/wav"}});
        return reply && reply->status == 200 && reply->body.find("ローカルで認識しました") != std::string::npos;
      },
      30s);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return transcribed;
}

// What the window shows, as a PNG in the build's artifacts folder.
bool save_window_png(Display* display, Window window, const std::filesystem::path& file) {
  XWindowAttributes attrs;
  if (!window || !XGetWindowAttributes(display, window, &attrs) || attrs.map_state != IsViewable) return false;
  cairo_surface_t* source = cairo_xlib_surface_create(display, window, attrs.visual, attrs.width, attrs.height);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attrs.width, attrs.height);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  std::filesystem::create_directories(file.parent_path());
  const bool ok = cairo_surface_write_to_png(image, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void run_inside_private_network() {
    testing::TestCertificates certs({std::string("DNS:") + kReleaseHost});
    ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
    auto status = e2e::rerun_in_private_network(
        {{{kReleaseHost, kReleaseAddress}},
         certs.ca(),
         {"ORVANE_E2E_CERTIFICATE=" + certs.cert().string(), "ORVANE_E2E_KEY=" + certs.key().string()}});
    if (!status) GTEST_SKIP() << status.error();
    EXPECT_EQ(*status, 0) << "the run inside the private network failed (its output is above)";
  }

  // The program's environment on the desktop: the test's own variables go.
  std::vector<std::string> program_env() const {
    std::vector<std::string> env = {"WEBKIT_DISABLE_COMPOSITING_MODE=1"};
    return env;
  }

  std::string feed(const std::filesystem::path& key, const std::string& package_file) {
    return run_capture(std::string(ORVANE_RELEASE_TOOL) + " feed " + quoted(key.string()) + " " + quoted(package_file) +
                       " " + kNew + " " + quoted(std::string("https://") + kReleaseHost + kPackagePath) + " " +
                       quoted(notes_.string()) + " 2>/dev/null");
  }
  std::filesystem::path notes_;
};

TEST_F(UpdateEndToEnd, TheInstalledProgramUpdatesItselfAndRefusesPackagesNotMadeForIt) {
  if (!e2e::inside_private_network()) return run_inside_private_network();
  if (sodium_init() < 0) FAIL() << "libsodium";
  testing::TempDir dir;
  const auto prefix = dir / "prefix", program_dir = prefix / "lib" / "orvane";
  notes_ = dir / "notes.txt";
  testing::write_file(notes_, "録音の改善");

  // Installed the way a user installs it, with the older program in place.
  ASSERT_TRUE(sh(std::string(CMAKE_COMMAND) + " --install " + quoted(ORVANE_BUILD_DIR) + " --prefix " +
                 quoted(prefix.string()) + " >/dev/null"));
  for (const char* shipped :
       {"bin/orvane", "lib/orvane/orvane", "lib/orvane/resources/sounds/start.wav",
        "share/applications/app.orvane.desktop.desktop", "share/icons/hicolor/128x128/apps/app.orvane.desktop.png"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix / shipped)) << shipped;
  }
  EXPECT_EQ(std::filesystem::read_symlink(prefix / "bin" / "orvane"), "../lib/orvane/orvane");
  std::filesystem::copy_file(ORVANE_UPDATE_E2E_OLD, program_dir / "orvane",
                             std::filesystem::copy_options::overwrite_existing);
  // The speech server beside the program, where it finds it for local
  // dictation (the stand-in, whatever the build has).
  const auto speech_server = program_dir / "whisper" / "whisper-server";
  std::filesystem::create_directories(speech_server.parent_path());
  std::filesystem::copy_file(FAKE_WHISPER_SERVER, speech_server, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(speech_server_transcribes(speech_server, dir.path())) << "the speech server works before the update";

  // The newer release: the same layout with the newer program, packed as
  // scripts/release packs it from a build that has no speech server (a fresh
  // checkout that never ran scripts/setup).
  const auto stage = dir / "stage";
  ASSERT_TRUE(sh("mkdir -p " + quoted(stage.string()) + " && cp -a " + quoted((prefix / "lib").string()) + " " +
                 quoted((prefix / "share").string()) + " " + quoted(stage.string())));
  std::filesystem::copy_file(ORVANE_UPDATE_E2E_NEW, stage / "lib" / "orvane" / "orvane",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove_all(stage / "lib" / "orvane" / "whisper");
  const auto package_file = dir / kPackageName;
  ASSERT_TRUE(sh("tar --format=ustar --owner=0 --group=0 --numeric-owner --sort=name -C " + quoted(stage.string()) +
                 " -czf " + quoted(package_file.string()) + " lib share"));
  const std::string package = read_file(package_file);
  const std::string new_program = read_file(ORVANE_UPDATE_E2E_NEW);
  const auto other_key = dir / "other.key";
  ASSERT_TRUE(sh(std::string(ORVANE_RELEASE_TOOL) + " keygen " + quoted(other_key.string()) + " >/dev/null 2>&1"));
  step("installed, package and keys made");

  ReleaseHost host;
  ASSERT_TRUE(host.ok()) << "the release host could not listen on " << kReleaseAddress << ":443";
  testing::PrivateDesktop desktop({.window_manager = false, .accessibility = true});
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  desktop.adopt();
  atspi_init();

  const auto log = dir / "program.log";
  auto start = [&] { return desktop.start({(prefix / "bin" / "orvane").string()}, program_env(), log); };
  auto picture = [&](pid_t pid, const std::string& name) {
    EXPECT_TRUE(save_window_png(desktop.x(), desktop.window_of(pid), artifact(name))) << name;
  };

  // Offered, downloaded, and refused: signed with another key, or made for
  // another platform (a signature over another platform's name). The older program keeps running either way.
  const auto secret = read_secret_key(ORVANE_UPDATE_E2E_KEY);
  ASSERT_TRUE(secret);
  nlohmann::ordered_json windows_feed =
      nlohmann::ordered_json::parse(feed(ORVANE_UPDATE_E2E_KEY, package_file.string()));
  windows_feed["platforms"]["linux-x86_64"]["signature"] =
      sign_update_package(secret->first, secret->second, kNew, "windows-x86_64", package);
  struct Refusal {
    const char* name;
    std::string feed;
    const char* message;
  } refusals[] = {
      {"key", feed(other_key, package_file.string()),
       "更新に失敗しました: the update package was signed with a key other than this program's"},
      {"platform", windows_feed.dump(),
       "更新に失敗しました: the update package's signature does not match this release"},
  };
  for (const auto& r : refusals) {
    host.offer(r.feed, package, false);
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    ProgramWindow window(pid);
    ASSERT_TRUE(eventually([&] { return window.shows("が利用可能です。") && window.shows(kNew); }, 60s))
        << r.name << " alive " << alive(pid) << "\n"
        << window.text() << read_file(log) << desktop.log();
    if (r.name == std::string("key")) picture(pid, "e2e-update-available.png");
    ASSERT_TRUE(window.press("更新")) << r.name;
    ASSERT_TRUE(eventually([&] { return window.press("ダウンロード"); }, 20s)) << r.name;
    ASSERT_TRUE(eventually([&] { return window.shows(r.message); }, 60s)) << r.name << "\n" << window.text();
    picture(pid, std::string("e2e-update-refused-") + r.name + ".png");
    EXPECT_TRUE(alive(pid)) << r.name;
    EXPECT_EQ(read_file(program_dir / "orvane"), read_file(ORVANE_UPDATE_E2E_OLD)) << r.name;
    kill(pid, SIGTERM);
    EXPECT_EQ(desktop.wait_exit(pid), 128 + SIGTERM) << r.name;
    step(r.name);
  }

  // The real thing: offered, downloaded with progress, installed; the older
  // program ends through its exit steps and the newer one starts.
  host.offer(feed(ORVANE_UPDATE_E2E_KEY, package_file.string()), package, true);
  const pid_t old_pid = start();
  ASSERT_GT(old_pid, 0);
  ProgramWindow old_window(old_pid);
  ASSERT_TRUE(eventually([&] { return old_window.shows("が利用可能です。"); }, 60s))
      << old_window.text() << read_file(log);
  EXPECT_TRUE(old_window.shows("v" + kOld));
  EXPECT_EQ(old_window.notice(), "") << "the old program's setup went through (its shortcuts are held)";
  ASSERT_TRUE(old_window.press("更新"));
  ASSERT_TRUE(eventually([&] { return old_window.shows("録音の改善"); }, 20s)) << "the notes are shown";
  ASSERT_TRUE(old_window.press("ダウンロード"));
  // Half the package is in and the rest held back: the download is under
  // way (its share, shown beside the bar, is in the picture; the page does
  // not expose it to assistive technology).
  ASSERT_TRUE(eventually([&] { return old_window.shows("更新をダウンロード中..."); }, 60s)) << old_window.tree();
  picture(old_pid, "e2e-update-downloading.png");
  EXPECT_EQ(read_file(program_dir / "orvane"), read_file(ORVANE_UPDATE_E2E_OLD));
  step("downloading");
  host.release();
  ASSERT_TRUE(
      eventually([&] { return old_window.shows("バージョン " + kNew + " のダウンロードが完了しました。"); }, 60s))
      << old_window.text();
  picture(old_pid, "e2e-update-downloaded.png");
  const int asked_before_install = host.feed_requests();
  ASSERT_TRUE(old_window.press("インストールして再起動"));
  // The older program ends the usual way, with code 0 ...
  EXPECT_EQ(desktop.wait_exit(old_pid, 60s), 0) << read_file(log);
  step("old program ended");
  // ... and the newer one starts in its place, from the installed layout.
  pid_t new_pid = 0;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
          const std::string id = entry.path().filename();
          if (id.find_first_not_of("0123456789") != std::string::npos) continue;
          std::error_code ec;
          if (std::filesystem::read_symlink(entry.path() / "exe", ec) == program_dir / "orvane") {
            new_pid = std::stoi(id);
            return true;
          }
        }
        return false;
      },
      60s));
  // It runs the installed file, which is the newer program's.
  struct stat running{}, installed{};
  ASSERT_EQ(stat(("/proc/" + std::to_string(new_pid) + "/exe").c_str(), &running), 0);
  ASSERT_EQ(stat((program_dir / "orvane").c_str(), &installed), 0);
  EXPECT_EQ(running.st_ino, installed.st_ino);
  EXPECT_EQ(read_file(program_dir / "orvane"), new_program);
  // It is a whole program of its own (not handed over to the old one): its
  // settings window comes up and it asks the feed, where it finds no release
  // newer than itself.
  ProgramWindow new_window(new_pid);
  EXPECT_TRUE(eventually([&] { return new_window.shows("現在インストールされているOrvaneのバージョンです。"); }, 60s))
      << new_window.text() << read_file(log);
  EXPECT_TRUE(eventually([&] { return host.feed_requests() > asked_before_install; }, 60s));
  EXPECT_FALSE(new_window.shows("が利用可能です。")) << "the running version is the offered one";
  // Its setup went through: the shortcuts the old program held are its own.
  EXPECT_EQ(new_window.notice(), "");
  picture(new_pid, "e2e-update-restarted.png");
  step("new program runs");
  EXPECT_EQ(read_file(prefix / "bin" / "orvane"), new_program);
  // The speech server the package did not carry is where it was, and works.
  EXPECT_TRUE(read_file(speech_server) == read_file(FAKE_WHISPER_SERVER))
      << speech_server << " is not the one installed";
  EXPECT_TRUE(speech_server_transcribes(speech_server, dir.path())) << "the speech server works after the update";
  for (const auto& e : std::filesystem::recursive_directory_iterator(prefix)) {
    EXPECT_EQ(e.path().filename().string().find(".orvane-"), std::string::npos) << e.path();
  }
  kill(new_pid, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !alive(new_pid); }, 30s));
}

}  // namespace
}  // namespace orvane
