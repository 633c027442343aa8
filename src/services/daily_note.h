#pragma once
// Approved review texts go into today's note of the user's Obsidian folder,
// one entry per approval, appended and never rewritten; an append that
// fails part way is taken back.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"
#include "platform/app_paths.h"
#include "platform/capture_overlay_window.h"
#include "platform/event_emitter.h"
#include "services/folder_picker.h"
#include "services/wall_clock.h"
#include "state/app_state.h"

namespace orvane {

// Starts the pipeline's delayed hide of the capture window (0.9 s); returns at once.
using HideOverlayAfterDelay = std::function<void()>;

// The entry line for a text (trimmed here) at local time `now`.
std::string daily_note_entry_line(const AppSettings& settings, std::string_view text,
                                  std::chrono::system_clock::time_point now);

// Appends one entry to "<obsidianFolder>/%Y-%m-%d.md" (the folder is never
// created) and gives the note's path.
std::expected<std::filesystem::path, std::string> append_daily_note(const AppSettings& settings, std::string_view text,
                                                                    std::chrono::system_clock::time_point now);

// The approval of the pending review; its outcome goes to the capture window
// as "capture-state" ("saved" or "error"). The review is taken out of the
// state while the note is written, so a second approval at the same moment
// finds none; a failed save puts it back. Runs on the caller's thread.
void save_pending_to_daily_note(AppState& state, const AppPaths& paths, EventEmitter& events,
                                CaptureOverlayWindow& overlay, const HideOverlayAfterDelay& hide_overlay_after_delay,
                                const WallClock& clock = system_wall_clock());

// Body of pick_obsidian_folder: the chosen path as a JSON string, or null.
nlohmann::ordered_json choose_note_folder(FolderPicker& picker);

}  // namespace orvane
