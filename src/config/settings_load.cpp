/*
 * Produces the settings record for start-up: settings.json is read from the data folder, parsed
 * and passed through the migration, which rewrites outdated values in memory. If that file does
 * not exist, two older locations are tried, and a text that parses there is also written unchanged
 * to the current place. Migrated values are not written back here, so the file can keep old values
 * and a later load migrates them again.
 */
#include "config/settings_load.h"

#include <system_error>

#include "platform/atomic_file.h"

#include "config/settings_file.h"
#include "config/settings_json.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuiltinModeId = "ondavio";
constexpr std::string_view kLegacyPasteModeId = "legacy-paste";
constexpr std::string_view kCarriedModeName = "既存のテキスト補正";
constexpr std::string_view kLegacyPasteModeName = "貼り付け用（既存）";

// mode_id is usually a field of s itself, so the write changes the record. An id found in the list
// stays; with an empty list there is nothing to point at and the id is left alone.
void point_at_existing_mode(const AppSettings& s, std::string& mode_id) {
  if (find_proofreading_mode(s, mode_id) || s.proofreadingModes.empty()) return;
  mode_id = s.proofreadingModes.front().id;
}

}  // namespace

std::array<fs::path, 2> legacy_settings_paths(const fs::path& base) {
  return {base / "app.tarnwick.desktop" / kSettingsFileName, base / "Tarnwick" / kSettingsFileName};
}

AppSettings migrate_settings(AppSettings r) {
  const AppSettings d = default_app_settings();
  const auto def_prompt = default_proofreading_prompt();
  const auto old_prompt = legacy_proofreading_prompt();
  // Copies of the stored prompts, taken before the replacements below overwrite the fields; the
  // carry-over step judges these.
  const std::string p = r.proofreadingPrompt;
  const std::string q = r.pasteProofreadingPrompt;

  // Tested before an empty list is filled from the defaults, so such a list does not count as a
  // single built-in mode. After a carry-over the list has two modes or an edited prompt, which
  // makes this false on a second run.
  const bool single_builtin = r.proofreadingModes.size() == 1 && r.proofreadingModes[0].id == kBuiltinModeId &&
                              r.proofreadingModes[0].prompt == def_prompt;

  if (r.pasteShortcut == "Control+Shift+P" || r.pasteShortcut == "Control+Super+P") r.pasteShortcut = d.pasteShortcut;
  if (r.openrouterProofreadingModel == "openai/gpt-4.1-mini")
    r.openrouterProofreadingModel = d.openrouterProofreadingModel;
  if (r.pasteOpenrouterProofreadingModel == "openai/gpt-4.1-mini") {
    r.pasteOpenrouterProofreadingModel = d.pasteOpenrouterProofreadingModel;
  }
  // The async model is replaced only under realtime mode; with another mode it stays as stored.
  if (r.sonioxMode == "realtime" && r.sonioxModel == "stt-async-v5") r.sonioxModel = d.sonioxModel;
  if (r.proofreadingPrompt == old_prompt) r.proofreadingPrompt = d.proofreadingPrompt;
  if (r.pasteProofreadingPrompt == old_prompt) r.pasteProofreadingPrompt = d.pasteProofreadingPrompt;
  if (r.proofreadingModes.empty()) r.proofreadingModes = d.proofreadingModes;

  if (single_builtin) {
    auto custom = [&](const std::string& prompt) { return prompt != def_prompt && prompt != old_prompt; };
    ProofreadingMode& mode0 = r.proofreadingModes[0];
    if (custom(p)) {
      mode0.name = kCarriedModeName;
      mode0.prompt = p;
    }
    // A paste mode is added only if its prompt differs from the first mode's. With p custom and q
    // default, the first mode takes p and the paste mode keeps the default prompt; with p and q
    // custom and equal, no second mode is added.
    std::string h = custom(q) ? q : std::string(def_prompt);
    if (h != mode0.prompt) {
      // Copied from the first mode so the other fields carry over. mode0 refers into the vector
      // and must not be used after push_back, which may move the elements.
      ProofreadingMode paste = mode0;
      paste.id = kLegacyPasteModeId;
      paste.name = kLegacyPasteModeName;
      paste.prompt = std::move(h);
      r.proofreadingModes.push_back(std::move(paste));
      r.pasteProofreadingMode = kLegacyPasteModeId;
    }
  }

  // Runs last, once the mode list has its final content.
  point_at_existing_mode(r, r.defaultProofreadingMode);
  point_at_existing_mode(r, r.pasteProofreadingMode);
  return r;
}

AppSettings load_settings(const AppPaths& paths) {
  auto folder = paths.app_data_dir();
  if (!folder) return default_app_settings();
  const fs::path file = *folder / kSettingsFileName;

  auto text = read_utf8_file(file);
  if (text) {
    auto record = parse_app_settings_text(*text);
    return migrate_settings(record ? std::move(*record) : default_app_settings());
  }
  // Ours exists but cannot be used: never replace it by an earlier file.
  if (!text.error().not_found) return default_app_settings();

  // The older folders are looked up beside the data folder, so a path without a parent offers
  // nowhere to search.
  if (!folder->has_parent_path()) return default_app_settings();
  std::string legacy_text;
  bool found = false;
  // The first candidate that can be read decides; the second is not opened after that.
  for (const auto& candidate : legacy_settings_paths(folder->parent_path())) {
    if (auto read = read_utf8_file(candidate)) {
      legacy_text = std::move(*read);
      found = true;
      break;
    }
  }
  if (!found) return default_app_settings();

  // Only a file that reads as settings is taken over; a broken one would
  // otherwise become ours and shadow the earlier files on every later start.
  auto record = parse_app_settings_text(legacy_text);
  if (!record) return default_app_settings();
  (void)create_private_folders(file.parent_path());
  (void)write_file_atomically(file, legacy_text);
  // The results of both writes are dropped on purpose: if the copy fails, this start still uses
  // the settings it has read.
  return migrate_settings(std::move(*record));
}

}  // namespace orvane
