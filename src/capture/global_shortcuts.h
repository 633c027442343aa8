#pragma once
// Global shortcuts: the parsed form of a shortcut text and the service that
// registers them with the desktop. The X11 service lives in platform/x11;
// tests use a recording double.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

enum ShortcutModifier : std::uint8_t {
  kModShift = 1,
  kModControl = 2,
  kModAlt = 4,
  kModSuper = 8,  // the Windows key
};

struct ShortcutValue {
  std::uint8_t modifiers = 0;
  std::string key;       // canonical key name: "KeyM", "Digit1", "F5", "Escape", "Space", ...
  std::uint32_t id = 0;  // depends only on modifiers and key

  bool operator==(const ShortcutValue&) const = default;
};

enum class ShortcutState { Pressed, Released };

// The parser's English description of a fault is the error.
std::expected<ShortcutValue, std::string> parse_shortcut(std::string_view text);
std::uint32_t shortcut_id(std::uint8_t modifiers, std::string_view key);

class GlobalShortcutService {
 public:
  // Presses and releases arrive on the event-loop thread, each release after
  // its press.
  using Handler = std::function<void(const ShortcutValue&, ShortcutState)>;

  virtual ~GlobalShortcutService() = default;
  virtual std::expected<void, std::string> unregister_all() = 0;
  // In order, one shared handler; stops at the first failure and keeps the
  // ones registered before it.
  virtual std::expected<void, std::string> register_all(const std::vector<ShortcutValue>& shortcuts,
                                                        Handler handler) = 0;
  virtual bool is_registered(std::string_view text) = 0;
  virtual std::expected<void, std::string> register_one(std::string_view text, Handler handler) = 0;
  virtual std::expected<void, std::string> unregister_one(std::string_view text) = 0;
};

}  // namespace orvane
