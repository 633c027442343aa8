// The assembled pipeline under a real X server: a key press that xdotool
// makes reaches the capture handler through the X11 service.
#include <cstdlib>

#include "capture/capture_doubles.h"
#include "capture/capture_pipeline.h"
#include "compose/desktop_capture.h"
#include "platform/audio/sound_output.h"
#include "providers/local_server.h"
#include "support/recording_shell.h"

#include "no_engine.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

using testing::NoEngine;

class SilentSink : public SoundSink {
 public:
  bool ensure_open() override { return false; }
  void play(std::unique_ptr<SoundSource>, float) override {}
};

TEST(DesktopCapture, APressOfTheMainShortcutReachesTheHandler) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
  testing::TempDir dir;
  AppState state(default_app_settings());
  testing::RecordingShell shell;
  testing::RecordingOverlay overlay;
  TaskRuntime runtime{2, 2};
  AppPaths paths(dir.path() / "roaming", dir.path() / "local", dir.path() / "resources");
  NoEngine engine;
  ProviderContext providers(
      state, shell, runtime,
      [](std::string_view) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("no key"));
      },
      engine);
  SilentSink sink;
  auto capture = DesktopCapture::create({shell, state, overlay, runtime, paths, providers, sink});
  ASSERT_FALSE(capture->shortcuts_error()) << *capture->shortcuts_error();
  // A modifier-only paste shortcut needs the chord hook, which this desktop refuses.
  AppSettings settings = default_app_settings();
  settings.pasteShortcut = "Control+Shift+F9";
  ASSERT_TRUE(register_shortcuts(capture->app(), settings));

  ASSERT_EQ(std::system("xdotool key ctrl+shift+m"), 0);
  // With or without a microphone here, the press shows the overlay and says what happened.
  auto capture_states = [&] {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : shell.events())
      if (e.name == kCaptureStateEvent && e.target == kCaptureWindow) out.push_back(e.payload);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return !capture_states().empty(); }, 10s, 5ms));
  auto payload = capture_states().front();
  EXPECT_TRUE(payload["phase"] == "recording" || payload["phase"] == "error") << payload.dump();
  stop_recording(capture->app());
  runtime.stop();
}

}  // namespace
}  // namespace orvane
