#pragma once
// Shortcut texts as the settings and the shortcut registration see them:
// pieces between "+" signs, each trimmed of Unicode white space, empty
// pieces dropped.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Walks the parts of a shortcut text one by one. The text must outlive it.
class ShortcutPartIterator {
 public:
  explicit ShortcutPartIterator(std::string_view text) : text_(text) {}

  // The next part, trimmed, with A-Z lower-cased (nothing else changed);
  // none once the pieces are used up, and none on every later call.
  std::optional<std::string> next_shortcut_part();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

// Number of parts (no limit applied here).
std::size_t count_shortcut_keys(std::string_view text);

// True when at least two parts remain and every part is a modifier name
// ("ctrl", "control", "cmd", "command", "win", "windows", "super", "shift",
// "alt", "option", any ASCII letter case).
bool is_modifier_only_shortcut(std::string_view text);

}  // namespace orvane
