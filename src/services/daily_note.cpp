#include "services/daily_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/unicode_text.h"
#include "base/utf8_text.h"
#include "platform/atomic_file.h"
#include "services/history_store.h"
#include "services/system_error_text.h"

namespace orvane {
namespace {

// A write that made no progress, told apart from the system's errors.
constexpr int kNoProgress = -1;

std::string write_error_text(int error) {
  return error == kNoProgress ? std::string("failed to write whole buffer") : system_error_text(error);
}

void report(EventEmitter& events, CaptureOverlayWindow& overlay, const HideOverlayAfterDelay& hide,
            const nlohmann::ordered_json& payload) {
  (void)overlay.show_compact();
  (void)events.emit_to(kCaptureWindow, "capture-state", payload);
  if (hide) hide();
}

}  // namespace

std::string daily_note_entry_line(const AppSettings& settings, std::string_view text,
                                  std::chrono::system_clock::time_point now) {
  std::string line;
  if (settings.noteFormat == "bullet") line += "- ";
  if (settings.includeTime) line += format_local_time(now, "%H:%M") + " ";
  line += trim(text);
  return line;
}

std::expected<std::filesystem::path, std::string> append_daily_note(const AppSettings& settings, std::string_view text,
                                                                    std::chrono::system_clock::time_point now) {
  std::string_view folder_text = trim(settings.obsidianFolder);
  if (folder_text.empty()) return std::unexpected(std::string("Obsidianの保存先フォルダを設定してください。"));
  std::filesystem::path folder(folder_text);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string("Obsidianの保存先フォルダが見つかりません。"));
  }
  auto note = folder / (format_local_time(now, "%Y-%m-%d") + ".md");
  std::string line = daily_note_entry_line(settings, text, now) + "\n";

  int fd = ::open(note.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("ノートを開けませんでした: " + last_system_error_text());
  // The length the note had before this save, from the file now open.
  struct stat existing{};
  const bool known = ::fstat(fd, &existing) == 0;
  const bool separator = known && existing.st_size > 0;
  std::optional<std::string> failure;
  if (separator) {
    if (int error = write_all(fd, "\n", kNoProgress)) failure = write_error_text(error);
  }
  if (!failure) {
    if (int error = write_all(fd, line, kNoProgress))
      failure = "ノートへ追記できませんでした: " + write_error_text(error);
  }
  // A line goes in whole or not at all: what a full disk let through is cut
  // off again, so the next entry does not continue a fragment.
  if (failure && known) (void)::ftruncate(fd, existing.st_size);
  ::close(fd);
  if (failure) return std::unexpected(*failure);
  return note;
}

void save_pending_to_daily_note(AppState& state, const AppPaths& paths, EventEmitter& events,
                                CaptureOverlayWindow& overlay, const HideOverlayAfterDelay& hide_overlay_after_delay,
                                const WallClock& clock) {
  PendingReview review;
  AppSettings settings;
  {
    auto data = state.lock();
    if (data.poisoned() || !data->pending_review) return;
    review = std::move(*data->pending_review);
    data->pending_review.reset();
    settings = data->current_settings;
  }
  // A failed save loses nothing: the review goes back and stays on screen,
  // expanded and editable, with the message, instead of the compact card that
  // hides itself. It is tied to the show that displays it again, so the
  // approval shortcut still reaches it. Should a newer review have taken the
  // slot meanwhile, the text is kept in the history instead.
  auto keep_review = [&](const std::string& message) {
    (void)overlay.show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true);
    review.overlay_generation = overlay.overlay_generation();
    bool restored = false;
    {
      auto data = state.lock();
      if (data.poisoned()) return;
      if (!data->pending_review) {
        data->pending_review = review;
        restored = true;
      }
    }
    if (!restored) {
      record_history(paths, settings, "display", review.text, review.proofreading_applied, std::nullopt, clock);
    }
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["phase"] = "error";
    payload["message"] = message;
    (void)events.emit_to(kCaptureWindow, "capture-state", payload);
  };

  if (is_blank(review.text)) {
    keep_review("本文が空のため保存できません。");
    return;
  }
  auto note = append_daily_note(settings, review.text, clock());
  if (!note) {
    keep_review(note.error());
    return;
  }
  std::string file_name = path_display_text(note->filename());
  record_history(paths, settings, "obsidian", review.text, review.proofreading_applied, file_name, clock);
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["phase"] = "saved";
  payload["fileName"] = file_name;
  report(events, overlay, hide_overlay_after_delay, payload);
}

nlohmann::ordered_json choose_note_folder(FolderPicker& picker) {
  auto chosen = picker.pick_folder();
  if (!chosen) return nullptr;
  return path_display_text(*chosen);
}

}  // namespace orvane
