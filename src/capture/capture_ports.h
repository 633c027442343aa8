#pragma once
// What the dictation pipeline needs of its neighbours, as small interfaces:
// text delivery into other applications, the modifier-chord hook, the shell's
// windows, transcription with correction, the live transcription session,
// history, the review approval and the sounds. The wiring code fills
// them with the real components; tests use doubles.
#include <cstdint>
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_settings.h"
#include "providers/transcribe_request.h"
#include "state/capture_state.h"

namespace orvane {

class LiveSessionChannel;

// The result of one delivery attempt; 255 delivered.
enum class DeliveryOutcome : std::uint8_t { NoTarget = 0, InspectionUnavailable = 1, PasteFailed = 2, Delivered = 255 };
std::string_view manual_reason_text(DeliveryOutcome outcome);

enum class Editability : std::uint8_t { Editable = 0, NotEditable = 1, Undecided = 2 };

class TextDelivery {
 public:
  virtual ~TextDelivery() = default;
  // 0 when no window has the focus.
  virtual NativeWindowHandle foreground_window() = 0;
  // The clipboard text when it is not blank.
  virtual std::optional<std::string> read_clipboard_text() = 0;
  // Blocks for its fixed waits.
  virtual DeliveryOutcome deliver_text(const std::string& text, std::optional<NativeWindowHandle> target,
                                       const std::string& delivery_mode) = 0;
  // Whether the foreground window is none of `own` and its focused control
  // probes as editable, and that window.
  virtual std::pair<bool, NativeWindowHandle> foreground_is_foreign_editable(
      const std::vector<NativeWindowHandle>& own) = 0;
  virtual Editability probe_focused_control_editability(NativeWindowHandle window) = 0;
  // Brings the window to the front and pastes, asking `focus_still_valid`
  // before and after the clipboard write.
  virtual std::expected<void, std::string> paste_text(const std::string& text, bool bring_to_front,
                                                      NativeWindowHandle target,
                                                      const std::function<bool()>& focus_still_valid) = 0;
};

class ModifierHook {
 public:
  virtual ~ModifierHook() = default;
  // `on_chord(released)` runs on a worker of the hook's, never on the thread
  // that reads the keys.
  virtual std::expected<void, std::string> start(std::function<void(bool released)> on_chord) = 0;
  virtual void stop() = 0;
};

// A native drag of a text from our windows into another application's,
// carried by the mouse button that is already down.
class DragSource {
 public:
  enum class End : std::uint8_t {
    Dropped,    // a target accepted the text
    Escape,     // the user pressed Escape
    Cancelled,  // anything else: no target, a lost grab, a cancel request
  };
  struct Pointer {
    std::int32_t x = 0;  // physical pixels
    std::int32_t y = 0;
    bool primary_down = false;
  };
  struct Size {
    std::uint32_t width = 0;  // physical pixels
    std::uint32_t height = 0;
  };
  // A window kept at the pointer plus an offset while the drag runs.
  struct Follower {
    NativeWindowHandle window = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
  };

  virtual ~DragSource() = default;
  // None when the pointer cannot be read.
  virtual std::optional<Pointer> pointer() = 0;
  virtual std::optional<Size> window_size(std::string_view label) = 0;
  // Lets every click go through the window to whatever lies below it; a
  // window so made is never a drop target either.
  virtual std::expected<void, std::string> pass_clicks_through(std::string_view label) = 0;
  // Runs the drag of `text` (UTF-8, its line ends as they are to be handed
  // over) from the pointer until it ends, asking `cancel_requested` as it
  // goes. On the event-loop thread, which goes on serving meanwhile.
  virtual std::expected<End, std::string> drag_text(const std::string& text, const std::optional<Follower>& follower,
                                                    const std::function<bool()>& cancel_requested) = 0;
};

// The shell's window operations by label.
class ShellWindows {
 public:
  virtual ~ShellWindows() = default;
  virtual bool window_exists(std::string_view label) = 0;
  virtual std::optional<NativeWindowHandle> native_window_handle(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
};

struct TranscribedText {
  std::string text;
  bool proofreading_applied = false;
};

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // Blocking; emits "proofreading" itself when it corrects.
  virtual std::expected<TranscribedText, TranscribeFailure> transcribe_and_proofread(
      const TranscribeRequest& request) = 0;
};

// The transcription that hears a recording while it runs.
class LiveTranscription {
 public:
  virtual ~LiveTranscription() = default;
  // Starts the session of a recording made with these settings, of this
  // stream format, when the provider they choose streams for them; null
  // when it does not. The recording feeds the channel and the job takes its
  // one result. On the thread that starts the recording.
  virtual std::shared_ptr<LiveSessionChannel> start_session(const AppSettings& settings, std::uint32_t sample_rate,
                                                            std::uint16_t channels) = 0;
};

class HistoryRecorder {
 public:
  virtual ~HistoryRecorder() = default;
  virtual std::expected<void, std::string> record_history(const AppSettings& settings, std::string_view target,
                                                          const std::string& text, bool proofreading_applied,
                                                          std::optional<std::string> file_name) = 0;
};

class ReviewApproval {
 public:
  virtual ~ReviewApproval() = default;
  // Takes the pending review, appends it to today's note and reports "saved"
  // or "error" itself.
  virtual void save_pending_to_daily_note() = 0;
};

enum class SoundKind { Start, Stop };

class SoundEffects {
 public:
  virtual ~SoundEffects() = default;
  virtual std::optional<std::filesystem::path> resolve_sound_file(const AppSettings& settings, SoundKind kind) = 0;
  // Returns at once; failures are silent.
  virtual void play_sound_file(const std::filesystem::path& file, float volume) = 0;
};

}  // namespace orvane
