#include "capture/desktop_capture.h"

#include <chrono>

#include "capture/capture_joins.h"
#include "capture/capture_pipeline.h"
#include "platform/audio/audio_input_portaudio.h"
#include "platform/local_time.h"
#include "platform/x11/x11_global_shortcuts.h"
#include "platform/x11/x11_modifier_hook.h"
#include "text_delivery/x11/x11_text_delivery.h"

namespace orvane {
namespace {

constexpr const char* kNoTextDeliveryText = "このデスクトップでは他のアプリへの貼り付けをまだ利用できません。";

// Without an X display to deliver into: no target is ever known, so a
// finished text waits for drag and drop or is shown instead.
class UnavailableTextDelivery : public TextDelivery {
 public:
  NativeWindowHandle foreground_window() override { return 0; }
  std::optional<std::string> read_clipboard_text() override { return std::nullopt; }
  DeliveryOutcome deliver_text(const std::string&, std::optional<NativeWindowHandle>, const std::string&) override {
    return DeliveryOutcome::NoTarget;
  }
  std::pair<bool, NativeWindowHandle> foreground_is_foreign_editable(const std::vector<NativeWindowHandle>&) override {
    return {false, 0};
  }
  Editability probe_focused_control_editability(NativeWindowHandle) override { return Editability::Undecided; }
  std::expected<void, std::string> paste_text(const std::string&, bool, NativeWindowHandle,
                                              const std::function<bool()>&) override {
    return std::unexpected(std::string(kNoTextDeliveryText));
  }
};

// Without PortAudio a recording finds no microphone instead of touching a
// missing device layer.
class NoAudioInput : public AudioInput {
 public:
  explicit NoAudioInput(std::string error) : error_(std::move(error)) {}
  std::expected<std::vector<InputDevice>, std::string> input_devices() override { return std::unexpected(error_); }
  std::optional<InputDevice> default_input_device() override { return std::nullopt; }
  std::expected<InputConfig, std::string> default_input_config(const InputDevice&) override {
    return std::unexpected(error_);
  }
  std::expected<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const InputDevice&,
                                                                                   const InputConfig&, DataCallback,
                                                                                   ErrorCallback) override {
    return std::unexpected(error_);
  }

 private:
  std::string error_;
};

// The pipeline's view of the windows: existence, the native id, hiding.
class ShellWindowsAdapter : public ShellWindows {
 public:
  using NativeHandle = std::function<std::optional<NativeWindowHandle>(std::string_view)>;
  ShellWindowsAdapter(Shell& shell, NativeHandle native) : shell_(shell), native_(std::move(native)) {}
  bool window_exists(std::string_view label) override { return shell_.has_window(label); }
  std::optional<NativeWindowHandle> native_window_handle(std::string_view label) override {
    return native_ ? native_(label) : std::nullopt;
  }
  std::expected<void, std::string> hide_window(std::string_view label) override { return shell_.hide_window(label); }

 private:
  Shell& shell_;
  NativeHandle native_;
};

std::string today_note_file_name() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d.md"); }

}  // namespace

struct DesktopCapture::Parts {
  std::unique_ptr<X11GlobalShortcuts> shortcuts;
  std::optional<std::string> shortcuts_error;
  std::unique_ptr<AudioInput> microphone;
  std::unique_ptr<NoAudioInput> no_microphone;
  std::unique_ptr<TextDelivery> delivery;
  X11ModifierHook modifier_hook;
  std::unique_ptr<ShellWindowsAdapter> windows;
  std::unique_ptr<ProviderTranscriber> transcriber;
  std::unique_ptr<SonioxLiveTranscription> live;
  std::unique_ptr<ServiceApiKeys> keys;
  std::unique_ptr<ServiceHistory> history;
  std::unique_ptr<ServiceReviewApproval> review;
  std::unique_ptr<ServiceSounds> sounds;
};

DesktopCapture::DesktopCapture(std::unique_ptr<Parts> parts, CaptureHandle app)
    : parts_(std::move(parts)), app_(std::move(app)) {}

DesktopCapture::~DesktopCapture() = default;

const std::optional<std::string>& DesktopCapture::shortcuts_error() const { return parts_->shortcuts_error; }

AudioInput* DesktopCapture::microphone() const { return parts_->microphone.get(); }

std::unique_ptr<DesktopCapture> DesktopCapture::create(DesktopCaptureDeps d) {
  auto parts = std::make_unique<Parts>();
  Shell* shell = &d.shell;
  if (auto x11 = X11GlobalShortcuts::create([shell](std::function<void()> task) { shell->run_on_main(std::move(task)); }))
    parts->shortcuts = std::move(*x11);
  else
    parts->shortcuts_error = x11.error();
  if (auto input = PortAudioInput::create()) parts->microphone = std::move(*input);
  else parts->no_microphone = std::make_unique<NoAudioInput>(input.error());
  if (auto x11 = X11TextDelivery::create(std::make_unique<x11::AtspiFocus>())) parts->delivery = std::move(*x11);
  else parts->delivery = std::make_unique<UnavailableTextDelivery>();
  parts->windows = std::make_unique<ShellWindowsAdapter>(d.shell, std::move(d.native_window_handle));
  parts->transcriber = std::make_unique<ProviderTranscriber>(d.providers);
  parts->live = std::make_unique<SonioxLiveTranscription>(d.providers);
  parts->keys = std::make_unique<ServiceApiKeys>(d.paths, d.keys);
  parts->history = std::make_unique<ServiceHistory>(d.paths, &d.runtime);
  parts->review = std::make_unique<ServiceReviewApproval>(d.state, d.paths, d.shell, d.overlay);
  parts->sounds = std::make_unique<ServiceSounds>(d.paths, d.sound);

  CaptureServices s;
  s.state = &d.state;
  s.events = &d.shell;
  s.overlay = &d.overlay;
  s.runtime = &d.runtime;
  s.shortcuts = parts->shortcuts.get();
  s.modifier_hook = &parts->modifier_hook;
  s.audio = parts->microphone ? parts->microphone.get() : parts->no_microphone.get();
  s.delivery = parts->delivery.get();
  s.windows = parts->windows.get();
  s.transcriber = parts->transcriber.get();
  s.live = parts->live.get();
  s.api_keys = parts->keys.get();
  s.history = parts->history.get();
  s.review = parts->review.get();
  s.sounds = parts->sounds.get();
  s.post_to_main = [shell](std::function<void()> task) { shell->run_on_main(std::move(task)); };
  const AppPaths* paths = &d.paths;
  s.local_data_dir = [paths] { return paths->local_data_dir(); };
  s.today_note_file_name = today_note_file_name;
  auto app = std::make_shared<CaptureApp>(std::move(s));
  parts->review->attach(app);
  return std::unique_ptr<DesktopCapture>(new DesktopCapture(std::move(parts), std::move(app)));
}

}  // namespace orvane
