#pragma once
// The compiled-in application context: identity, the window definitions,
// the permission set, the updater settings, the package data,
// the default window icon and the embedded front end. Built once at
// start-up on its own thread, constant afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/asset_table.h"
#include "context/command_grants.h"
#include "platform/tray.h"

namespace orvane {

struct WindowDefinition {
  std::string label;
  std::string url;  // page of the front end, relative to its root
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool center = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool focus = true;
  bool focusable = true;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  CommandGrantTable grants;
  nlohmann::ordered_json updater;  // under the service name "updater"
  PackageInfo package;
  RgbaImage default_icon;
  const AssetTable* assets = nullptr;
  std::string dev_url;  // the development server; only for building

  const WindowDefinition* window(std::string_view label) const;
};

// Throws when a constant does not parse (the version, the development
// address or a window pattern); with the constants here it cannot.
AppContext build_app_context(const AssetTable& assets);

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace orvane
