#pragma once
// The dictation pipeline: shortcut registration and handling, recording,
// the post-recording job, pending review and paste with the Escape shortcut,
// auto-paste on focus and the drag-token hide.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_app.h"
#include "capture/live_session_channel.h"

namespace orvane {

// Failures and the delayed hide. The error card shows `message` compactly
// and hides itself; reporting an error also ends the busy state.
void show_capture_error(const CaptureHandle& app, std::string message);
void report_capture_error(const CaptureHandle& app, std::string message);
// Hides the overlay after the error delay, only if no newer show came after
// the one that gave `generation`.
void hide_overlay_after_delay(const CaptureHandle& app, std::uint64_t generation);
void emit_activity(EventEmitter& events, const CapturePayload& payload);

// Shortcut registration.
struct ShortcutBinding {
  std::uint32_t shortcut_id = 0;
  CaptureTarget target = CaptureTarget::Review;
  std::optional<std::string> mode_id;
};
bool capture_is_modifier_only_shortcut(std::string_view text);
std::string format_shortcut_registration_error(const std::string& service_error);
std::expected<void, std::string> register_shortcuts(const CaptureHandle& app, const AppSettings& settings);
void on_global_shortcut(const std::vector<ShortcutBinding>& table, const CaptureHandle& app,
                        const ShortcutValue& shortcut, ShortcutState state);

// Whether the overlay still shows this review: no later show replaced it.
bool review_on_screen(CaptureApp& app, const PendingReview& review);
// A waiting review that goes without the user having seen it go (a newer
// review takes its place, or another card is dismissed over it) keeps its
// text in the history as a displayed one.
void keep_unseen_review(CaptureApp& app, const AppSettings& settings, const PendingReview& review);

// The handler of every capture shortcut event.
void handle_capture_shortcut(const CaptureHandle& app, CaptureTarget target, bool released,
                             std::optional<std::string> mode_id);

// Recording.
void start_recording(const CaptureHandle& app, CaptureTarget target, std::optional<std::string> mode_id);
void emit_audio_levels_while_recording(const CaptureHandle& app);
std::expected<std::vector<std::string>, std::string> list_input_devices(AudioInput& audio);
void stop_recording(const CaptureHandle& app);
// The same, only while the slot still holds the recording with this id.
void stop_recording_of(const CaptureHandle& app, std::uint64_t recording_id);
void play_capture_sound(const CaptureHandle& app, const AppSettings& settings, SoundKind kind);

// The recording file. The folder is made when the file is written.
std::filesystem::path recording_folder(const CaptureApp& app);
std::string new_recording_file_name();
// Whether a name is one new_recording_file_name gives.
bool is_recording_file_name(std::string_view name);
// Removes the recordings a run that ended before its job did left in
// `folder`. Only while no other copy of the program runs: one may be writing
// its recording there.
void remove_leftover_recordings(const std::filesystem::path& folder);
// Exclusive create, 0600, in a folder made 0700 (an existing one restricted
// to its owner); a file left half written is removed.
std::expected<void, std::string> write_recording_file(const std::filesystem::path& path,
                                                      const std::vector<float>& samples, std::uint32_t sample_rate,
                                                      std::uint16_t channels);
std::vector<unsigned char> wav_header(std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t data_bytes);
std::int16_t to_pcm16(float sample);

// The post-recording job.
struct CapturePipelineJob {
  std::optional<NativeWindowHandle> paste_target;
  std::shared_ptr<LiveSessionChannel> live_session;
  CaptureHandle app;
  AppSettings settings;
  std::filesystem::path recording_file;
  std::optional<std::string> mode_id;
  std::optional<std::string> clipboard_context;
  bool mode_by_own_shortcut = false;
  CaptureTarget target = CaptureTarget::Review;
  std::shared_ptr<std::atomic<bool>> aborted;
};
void run_capture_pipeline(CapturePipelineJob job);

// Pending review and pending paste.
std::expected<void, std::string> reject_pending_review(const CaptureHandle& app);
std::expected<void, std::string> update_pending_review_text(const CaptureHandle& app, std::string text);
std::expected<void, std::string> approve_pending_review_with_text(const CaptureHandle& app, std::string text);
std::expected<void, std::string> dismiss_pending_delivery(const CaptureHandle& app);
std::expected<void, std::string> complete_pending_paste_delivery(const CaptureHandle& app,
                                                                 std::optional<std::uint64_t> generation);
void hide_overlay_after_paste(const CaptureHandle& app, std::uint64_t generation);
// Event-loop thread only, as is everything that touches the Escape shortcut.
std::expected<void, std::string> register_escape_key(const CaptureHandle& app);
void unregister_escape_key(const CaptureHandle& app);
void on_escape_shortcut(const CaptureHandle& app, ShortcutState state);

// Auto-paste on focus.
void spawn_auto_paste_watcher(const CaptureHandle& app, std::uint64_t generation);
void watch_focus_for_auto_paste(const CaptureHandle& app, std::uint64_t generation);
DeliveryOutcome paste_into_foreground(const CaptureHandle& app, const std::string& text,
                                      const std::vector<NativeWindowHandle>& own_windows, std::uint64_t generation);

// The drag-token window.
std::expected<void, std::string> hide_drag_token_window(const CaptureHandle& app,
                                                        std::optional<std::uint64_t> expected_generation);
void repeat_hide_drag_token(const CaptureHandle& app, std::chrono::milliseconds first_delay, std::uint64_t generation);

inline constexpr const char* kEscapeShortcut = "Escape";

}  // namespace orvane
