#pragma once
// The notification-area icon with its menu, as plain values.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

struct TrayMenuItem {
  enum class Kind { Item, Check, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> children;  // Submenu only
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
  bool operator==(const TrayMenu&) const = default;
};

// 8-bit RGBA pixels, row by row.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* pixels = nullptr;  // width * height * 4 bytes
};

struct TrayIconSpec {
  std::string id;
  RgbaImage image;
  std::string tooltip;
  bool menu_on_left_click = true;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Called on the event-loop thread; `on_menu_event` gets the chosen item's
  // id, on the event-loop thread.
  virtual std::expected<void, std::string> create_icon(const TrayIconSpec& spec, const TrayMenu& menu,
                                                       std::function<void(const std::string&)> on_menu_event) = 0;
  virtual bool has_icon(const std::string& id) const = 0;
  virtual std::expected<void, std::string> set_menu(const std::string& id, const TrayMenu& menu) = 0;
};

}  // namespace orvane
