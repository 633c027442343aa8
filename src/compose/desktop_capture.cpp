/*
 * Assembles the desktop capture pipeline from its platform pieces and service adapters. create()
 * builds each part into Parts, which owns them, then fills a CaptureServices with plain pointers
 * to those parts and to the caller's objects, and makes the CaptureApp from it. The review
 * approval is joined to the app last, because it needs the finished handle. The objects passed in
 * through the dependencies are borrowed, so they must outlive the pipeline.
 */
#include "compose/desktop_capture.h"

#include <chrono>

#include "capture/capture_pipeline.h"
#include "compose/audio_input_factory.h"
#include "compose/capture_joins.h"
#include "compose/shortcut_factory.h"
#include "compose/text_delivery_factory.h"
#include "platform/local_time.h"

namespace orvane {
namespace {

// The pipeline's view of the windows: existence, the native id, hiding.
class ShellWindowsAdapter : public ShellWindows {
 public:
  using NativeHandle = std::function<std::optional<NativeWindowHandle>(std::string_view)>;
  ShellWindowsAdapter(Shell& shell, NativeHandle native) : shell_(shell), native_(std::move(native)) {}
  bool window_exists(std::string_view label) override { return shell_.has_window(label); }
  std::optional<NativeWindowHandle> native_window_handle(std::string_view label) override {
    // An empty function is allowed and means that no window has a native id.
    return native_ ? native_(label) : std::nullopt;
  }
  std::expected<void, std::string> hide_window(std::string_view label) override { return shell_.hide_window(label); }

 private:
  Shell& shell_;
  NativeHandle native_;
};

// Reads the clock at each call, so the name changes at local midnight.
std::string today_note_file_name() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d.md"); }

}  // namespace

// Members are destroyed in reverse order, so review goes before the events emitter it refers to.
// Keep a part below those it uses.
struct DesktopCapture::Parts {
  std::unique_ptr<GlobalShortcutService> shortcuts;
  std::optional<std::string> shortcuts_error;
  Microphone microphone;
  std::unique_ptr<TextDelivery> delivery;
  std::unique_ptr<ModifierHook> modifier_hook;
  std::unique_ptr<ShellWindowsAdapter> windows;
  std::unique_ptr<CaptureCardEmitter> events;
  std::unique_ptr<ProviderTranscriber> transcriber;
  std::unique_ptr<ProviderLiveTranscription> live;
  std::unique_ptr<ServiceHistory> history;
  std::unique_ptr<ServiceReviewApproval> review;
  std::unique_ptr<ServiceSounds> sounds;
};

DesktopCapture::DesktopCapture(std::unique_ptr<Parts> parts, CaptureHandle app)
    : parts_(std::move(parts)), app_(std::move(app)) {}

// Defaulted here because unique_ptr needs the complete Parts type to delete it.
DesktopCapture::~DesktopCapture() = default;

const std::optional<std::string>& DesktopCapture::shortcuts_error() const { return parts_->shortcuts_error; }

// Null tells the caller there is no device layer, whereas the pipeline itself is handed the input
// in either case.
AudioInput* DesktopCapture::microphone() const {
  return parts_->microphone.present ? parts_->microphone.input.get() : nullptr;
}

std::unique_ptr<DesktopCapture> DesktopCapture::create(DesktopCaptureDeps d) {
  auto parts = std::make_unique<Parts>();
  parts->modifier_hook = make_chord_hook();
  // The lambda outlives this call, so it captures the shell's address rather than the parameter d.
  Shell* shell = &d.shell;
  auto post_to_main = [shell](std::function<void()> task) { shell->run_on_main(std::move(task)); };
  // A failure does not stop the assembly: the shortcuts pointer stays null and the reason is kept
  // for shortcuts_error().
  if (auto shortcuts = make_global_shortcuts(post_to_main)) parts->shortcuts = std::move(*shortcuts);
  else parts->shortcuts_error = shortcuts.error();
  parts->microphone = make_audio_input();
  parts->delivery = make_text_delivery();
  parts->windows = std::make_unique<ShellWindowsAdapter>(d.shell, std::move(d.native_window_handle));
  parts->transcriber = std::make_unique<ProviderTranscriber>(d.providers);
  parts->live = std::make_unique<ProviderLiveTranscription>(d.providers);
  parts->history = std::make_unique<ServiceHistory>(d.paths, d.runtime);
  // The pipeline's and the approval's cards name the show they belong to.
  parts->events = std::make_unique<CaptureCardEmitter>(d.shell, d.overlay);
  parts->review = std::make_unique<ServiceReviewApproval>(d.state, d.paths, *parts->events, d.overlay);
  parts->sounds = std::make_unique<ServiceSounds>(d.paths, d.sound);

  // These pointers own nothing; the parts must stay alive as long as the app uses them.
  CaptureServices s;
  s.state = &d.state;
  s.events = parts->events.get();
  s.overlay = &d.overlay;
  s.runtime = &d.runtime;
  s.shortcuts = parts->shortcuts.get();
  s.modifier_hook = parts->modifier_hook.get();
  s.audio = parts->microphone.input.get();
  s.delivery = parts->delivery.get();
  s.windows = parts->windows.get();
  s.transcriber = parts->transcriber.get();
  s.live = parts->live.get();
  s.history = parts->history.get();
  s.review = parts->review.get();
  s.sounds = parts->sounds.get();
  s.post_to_main = post_to_main;
  const AppPaths* paths = &d.paths;
  s.local_data_dir = [paths] { return paths->local_data_dir(); };
  s.today_note_file_name = today_note_file_name;
  auto app = std::make_shared<CaptureApp>(std::move(s));
  // The approval keeps the app weakly. Without a live app it would write the note on the calling
  // thread and schedule no delayed hide.
  parts->review->attach(app);
  return std::unique_ptr<DesktopCapture>(new DesktopCapture(std::move(parts), std::move(app)));
}

}  // namespace orvane
