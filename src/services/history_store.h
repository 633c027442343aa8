#pragma once
// The history of delivered texts: history.json in the application's data
// folder, newest first, at most 500 entries, rewritten whole through a
// temporary file on every change. Nothing is cached: each call reads anew.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"
#include "platform/app_paths.h"
#include "services/wall_clock.h"

namespace orvane {

inline constexpr std::size_t kHistoryLimit = 500;
// A history.json larger than this is not read (the settings window would
// freeze parsing it) and counts as damaged: 500 entries of 32 KiB each, several
// times the longest dictation. Saving keeps to it: a new entry pushes out as
// many of the oldest as it must, and a change that would outgrow it fails.
inline constexpr std::uintmax_t kHistoryFileByteLimit = 16u << 20;
// The file needs two levels (the list, an entry); members of other keys may
// hold some structure of their own, as in the settings file.
inline constexpr std::size_t kHistoryNestingLimit = 128;

struct HistoryEntry {
  std::string id;
  std::string timestamp;  // local "%Y-%m-%d %H:%M:%S"
  std::string target;     // "paste", "display" or "obsidian"
  std::string text;
  bool proofreadingApplied = false;
  std::optional<std::string> fileName;  // the daily note, for "obsidian" entries

  bool operator==(const HistoryEntry&) const = default;
};

nlohmann::ordered_json history_entry_to_json(HistoryEntry entry);
// The exact bytes of history.json for a list.
std::string history_file_text(const std::vector<HistoryEntry>& entries);
// The strict reader: none when the text is not a history file.
std::optional<std::vector<HistoryEntry>> parse_history_text(std::string_view text);

// No fall-back folder: when the data folder is unknown the history has no place.
std::expected<std::filesystem::path, std::string> history_file_path(const AppPaths& paths);

// What reading the file found; changes need to tell a missing file (an empty
// history) from a damaged one (kept aside before anything replaces it).
struct HistoryRead {
  enum class State { Loaded, Missing, Unreadable, Invalid };
  State state = State::Missing;
  std::vector<HistoryEntry> entries;
};
HistoryRead read_history_file(const std::filesystem::path& path);

// The list as the settings window sees it: empty for any file that cannot be read.
std::vector<HistoryEntry> load_history(const std::filesystem::path& path);
std::expected<void, std::string> save_history(const std::filesystem::path& path,
                                              const std::vector<HistoryEntry>& entries);

// The changes, each under the process-wide history lock.
std::expected<void, std::string> prepend_history_entry(const AppPaths& paths, HistoryEntry entry);
std::expected<void, std::string> delete_history_record(const AppPaths& paths, std::string_view id);
std::expected<void, std::string> erase_history(const AppPaths& paths);

// A fresh entry: random v4 id, the clock's local time.
HistoryEntry make_history_entry(std::string target, std::string text, bool proofreading_applied,
                                std::optional<std::string> file_name, const WallClock& clock);

// Records one delivery when the caller's settings copy allows it. Failures
// are not reported. Callers hold no lock. Any thread.
void record_history(const AppPaths& paths, const AppSettings& settings, std::string target, std::string text,
                    bool proofreading_applied, std::optional<std::string> file_name,
                    const WallClock& clock = system_wall_clock());

// Command bodies. get_history never fails and takes no lock.
nlohmann::ordered_json get_history(const AppPaths& paths);
std::expected<void, std::string> delete_history_entry(const AppPaths& paths, std::string_view id);
std::expected<void, std::string> clear_history(const AppPaths& paths);

}  // namespace orvane
