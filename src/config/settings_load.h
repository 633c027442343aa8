#pragma once
// The settings the program starts with: settings.json, or the earlier
// product's file when ours does not exist yet, updated in memory for values
// that earlier versions stored. Never fails; the defaults stand in for
// anything unreadable.
#include <array>
#include <filesystem>

#include "config/app_settings.h"
#include "platform/app_paths.h"

namespace orvane {

// base/"app.tarnwick.desktop"/"settings.json", then base/"Tarnwick"/"settings.json".
std::array<std::filesystem::path, 2> legacy_settings_paths(const std::filesystem::path& base);

// Updates old shortcut, model and prompt values and carries custom prompts of
// a single-mode file into the mode list. Running it on its own result
// changes nothing.
AppSettings migrate_settings(AppSettings settings);

// Runs on the event-loop thread during setup; takes no lock.
AppSettings load_settings(const AppPaths& paths);

}  // namespace orvane
