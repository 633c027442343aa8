#pragma once
// The dictation pipeline as the program runs it: the global shortcuts, the
// chord hook, the microphone and the delivery this build and display have,
// the providers and services, and the shell's windows and event loop. The program builds one at start-up and routes the
// pipeline's commands and the setup's shortcut registration to it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_app.h"
#include "platform/app_paths.h"
#include "platform/shell.h"
#include "providers/provider_context.h"

namespace orvane {

class SoundSink;

struct DesktopCaptureDeps {
  Shell& shell;
  AppState& state;
  CaptureOverlayWindow& overlay;
  TaskRuntime& runtime;
  const AppPaths& paths;
  const ProviderContext& providers;
  SoundSink& sound;
  // The native id of one of our windows, so the auto-paste watcher can tell
  // them from other applications'; empty: no id is known.
  std::function<std::optional<NativeWindowHandle>(std::string_view label)> native_window_handle = {};
};

class DesktopCapture {
 public:
  // Never fails as a whole: without a shortcut service or a working
  // microphone layer the pipeline still serves its commands.
  static std::unique_ptr<DesktopCapture> create(DesktopCaptureDeps deps);
  ~DesktopCapture();

  const CaptureHandle& app() const { return app_; }
  // Why the global shortcuts are unavailable; empty when they work. Without
  // them there is nothing to register.
  const std::optional<std::string>& shortcuts_error() const;
  // The microphone; null when its device layer could not be initialised.
  AudioInput* microphone() const;

  struct Parts;

 private:
  explicit DesktopCapture(std::unique_ptr<Parts> parts, CaptureHandle app);
  std::unique_ptr<Parts> parts_;
  CaptureHandle app_;
};

}  // namespace orvane
