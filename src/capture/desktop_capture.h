#pragma once
// The dictation pipeline as the Linux program runs it: X11 shortcuts,
// the PortAudio microphone, the providers and services, and the shell's
// windows and event loop. The program builds one at start-up and routes the
// pipeline's commands and the setup's shortcut registration to it.
#include <expected>
#include <memory>
#include <string>

#include "capture/capture_app.h"
#include "platform/app_paths.h"
#include "platform/shell.h"
#include "providers/provider_context.h"

namespace orvane {

class SoundSink;
class KeyProtector;

struct DesktopCaptureDeps {
  Shell& shell;
  AppState& state;
  CaptureOverlayWindow& overlay;
  TaskRuntime& runtime;
  const AppPaths& paths;
  const ProviderContext& providers;
  SoundSink& sound;
  const KeyProtector& keys;
  // Until the text-delivery and keyboard-hook work lands, the program may
  // leave these empty: pastes then wait as pending pastes (or are shown) and
  // the Ctrl+Windows chord does nothing.
  TextDelivery* delivery = nullptr;
  ModifierHook* modifier_hook = nullptr;
};

class DesktopCapture {
 public:
  static std::expected<std::unique_ptr<DesktopCapture>, std::string> create(DesktopCaptureDeps deps);
  ~DesktopCapture();

  const CaptureHandle& app() const { return app_; }

  struct Parts;

 private:
  explicit DesktopCapture(std::unique_ptr<Parts> parts, CaptureHandle app);
  std::unique_ptr<Parts> parts_;
  CaptureHandle app_;
};

}  // namespace orvane
