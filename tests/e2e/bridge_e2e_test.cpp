// The built program's settings page as a hostile script in it would use the
// bridge: messages nested far deeper than any call, sent with the window's
// token. The script runs in the real page through WebKit's remote inspector
// (its own environment variable, on loopback), on a desktop of the test's own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/polling.h"
#include "support/private_desktop.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

namespace orvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// Where a slow machine spent its time, in the test's output.
void step(const char* name) {
  static const auto begin = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::fprintf(stderr, "[%6.1f s] %s\n", ms.count() / 1000.0, name);
}

// A loopback port nobody listens on now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// One page of the program as the remote inspector serves it: scripts
// evaluated in the page's own world, their promises awaited.
class InspectedPage {
 public:
  InspectedPage(int port, const std::string& path) : socket_(io_), ws_(socket_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // A program that stops answering fails the read instead of holding the test.
    timeval limit{180, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    // The page's target is announced first.
    while (target_.empty()) {
      const json event = read();
      if (event.is_discarded()) return;
      if (event.value("method", "") == "Target.targetCreated") {
        target_ = event["params"]["targetInfo"].value("targetId", "");
      }
    }
  }

  bool connected() const { return !target_.empty(); }

  // The value of `expression` (a promise's once it settles), or discarded
  // when the connection ended first.
  json evaluate(const std::string& expression) {
    const json result = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", false}});
    if (result.is_discarded() || !result.contains("result")) return json(json::value_t::discarded);
    const json& value = result["result"];
    if (value.value("className", "") != "Promise") return value.value("value", json());
    const json settled =
        call("Runtime.awaitPromise", {{"promiseObjectId", value["objectId"]}, {"returnByValue", true}});
    if (settled.is_discarded() || !settled.contains("result")) return json(json::value_t::discarded);
    return settled["result"].value("value", json());
  }

 private:
  json read() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    ws_.read(buffer, error);
    if (error) return json(json::value_t::discarded);
    return json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
  }

  // One command of the page's inspector, carried by the connection's target.
  json call(const std::string& method, const json& params) {
    const int id = next_id_++;
    const json inner = {{"id", id}, {"method", method}, {"params", params}};
    const json outer = {{"id", id},
                        {"method", "Target.sendMessageToTarget"},
                        {"params", {{"targetId", target_}, {"message", inner.dump()}}}};
    boost::system::error_code error;
    ws_.write(asio::buffer(outer.dump()), error);
    if (error) return json(json::value_t::discarded);
    for (;;) {
      const json event = read();
      if (event.is_discarded()) return event;
      if (event.value("method", "") != "Target.dispatchMessageFromTarget") continue;
      const json reply = json::parse(event["params"].value("message", ""), nullptr, false);
      if (reply.is_object() && reply.value("id", -1) == id) return reply.value("result", json::object());
    }
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  websocket::stream<asio::ip::tcp::socket&> ws_;
  std::string target_;
  int next_id_ = 1;
};

// The inspector's path for the page at `uri`, as its list of targets links it.
std::optional<std::string> inspector_path(int port, const std::string& uri) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10s);
  client.set_read_timeout(30s);
  auto listing = client.Get("/");
  if (!listing || listing->status != 200) return std::nullopt;
  const std::string& html = listing->body;
  const auto at = html.find(">" + uri + "</div>");
  if (at == std::string::npos) return std::nullopt;
  const auto start = html.find("/socket/", at);
  const auto end = html.find('\'', start);
  if (start == std::string::npos || end == std::string::npos) return std::nullopt;
  return html.substr(start, end - start);
}

// The whole screen of `display` as a PNG.
bool save_screen_png(const std::string& display, const std::filesystem::path& file) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  cairo_surface_t* root = cairo_xlib_surface_create(d, RootWindow(d, screen), DefaultVisual(d, screen), width, height);
  const bool saved = cairo_surface_write_to_png(root, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(root);
  XCloseDisplay(d);
  return saved;
}

// The page's bridge sends what a replaced JSON.stringify writes: `args`
// nested `depth` lists deep, in the bridge's own order and with the window's
// token, so that only the nesting is wrong.
std::string deep_call(const char* command, std::size_t depth) {
  return R"JS((async (command, depth) => {
  const real = JSON.stringify;
  JSON.stringify = (message) => {
    JSON.stringify = real;
    return '{"cmd":' + real(command) + ',"args":{"settings":' + "[".repeat(depth) + "]".repeat(depth) +
      '},"token":' + real(message.token) + "}";
  };
  try {
    return { ok: true, value: await window.orvaneNative.invoke(command, {}) };
  } catch (error) {
    return { ok: false, error: String(error) };
  } finally {
    JSON.stringify = real;
  }
})()JS" + json(command).dump() +
         ", " + std::to_string(depth) + ")";
}

TEST(BridgeE2E, DeeplyNestedMessagesFromTheSettingsPageAreRefusedAndTheProgramLives) {
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (!testing::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testing::PrivateDesktop desktop({.window_manager = false, .accessibility = true});
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  const int port = free_port();
  ASSERT_GT(port, 0);
  const auto log = desktop.dir() / "orvane.log";
  const pid_t program =
      desktop.start({ORVANE_PROGRAM},
                    {"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port),
                     // No sound server of the test's user.
                     "PULSE_SERVER=unix:" + (desktop.dir() / "no-pulse").string(), "WEBKIT_DISABLE_COMPOSITING_MODE=1"},
                    log);
  ASSERT_GT(program, 0);
  step("program started");
  std::optional<int> ended;  // the program's wait status, once it ended
  const auto alive = [&] {
    int status = 0;
    if (!ended && waitpid(program, &status, WNOHANG) == program) ended = status;
    return !ended;
  };
  const auto why = [&] {
    std::string end = "running";
    if (ended) {
      end = WIFSIGNALED(*ended) ? "ended by signal " + std::to_string(WTERMSIG(*ended))
                                : "exited with " + std::to_string(WEXITSTATUS(*ended));
    }
    return "the program: " + end + "\n" + testing::read_file(log) + desktop.log();
  };

  std::optional<std::string> path;
  ASSERT_TRUE(eventually([&] { return !alive() || (path = inspector_path(port, "orvane://app/index.html")); }, 120s))
      << why();
  ASSERT_TRUE(path) << "the program ended before its settings page was up\n" << why();
  step("settings page listed");
  InspectedPage page(port, *path);
  step("inspector connected");
  ASSERT_TRUE(page.connected()) << why();
  ASSERT_TRUE(eventually([&] { return page.evaluate("typeof window.orvaneNative") == "object"; }, 120s)) << why();
  ASSERT_EQ(page.evaluate("window.orvaneNative.label"), "settings");
  step("bridge in the page");

  const std::string refusal =
      "invalid args `args` for command `save_settings`: command save_settings sent a message nested deeper than "
      "the 130 levels a call may carry";
  for (std::size_t depth : {100'000u, 300'000u}) {
    const json reply = page.evaluate(deep_call("save_settings", depth));
    if (reply.is_discarded()) {
      // The connection ends with the program: wait for it to go, to say how.
      eventually([&] { return !alive(); }, 30s);
      FAIL() << depth << " levels: the page's connection ended\n" << why();
    }
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", refusal}})) << depth << " levels";
    ASSERT_TRUE(alive()) << depth << " levels\n" << why();
    step("deep message refused");
  }
  // The same page goes on calling, and the program still answers it.
  EXPECT_EQ(page.evaluate(R"((async () => ({ platform: await window.orvaneNative.invoke("get_platform") }))())"),
            (json{{"platform", "linux"}}));
  EXPECT_EQ(page.evaluate(R"((async () => typeof (await window.orvaneNative.invoke("get_settings")).shortcut)())"),
            "string");
  EXPECT_TRUE(alive()) << why();
  // What the user sees afterwards, for the record.
  const auto picture = std::filesystem::path(ORVANE_ARTIFACT_DIR) / "bridge-e2e-after-deep-messages.png";
  std::filesystem::create_directories(picture.parent_path());
  EXPECT_TRUE(save_screen_png(desktop.display(), picture)) << picture;
}

}  // namespace
}  // namespace orvane
