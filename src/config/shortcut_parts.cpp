/*
 * Splits shortcut texts at "+" and drops blank pieces, either handing out lower-cased parts one at
 * a time or just counting them. The splitting is written twice, so a change to one loop must be
 * made in the other for counts and parts to agree.
 */
#include "config/shortcut_parts.h"

#include <array>
#include <vector>

#include "base/unicode_text.h"

namespace orvane {

std::optional<std::string> ShortcutPartIterator::next_shortcut_part() {
  while (!done_) {
    auto plus = text_.find('+', pos_);
    std::string_view piece = text_.substr(pos_, plus == std::string_view::npos ? std::string_view::npos : plus - pos_);
    if (plus == std::string_view::npos) {
      // The piece after the last "+" is still handled in this pass; the flag only ends later ones.
      // "Ctrl++K" gives "ctrl", then "k", with the empty middle skipped.
      done_ = true;
    } else {
      pos_ = plus + 1;
    }
    piece = trim(piece);
    if (piece.empty()) continue;
    std::string part(piece);
    for (char& c : part) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return part;
  }
  return std::nullopt;
}

std::size_t count_shortcut_keys(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (true) {
    auto plus = text.find('+', pos);
    auto piece = text.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos);
    if (!trim(piece).empty()) ++count;
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  return count;
}

bool is_modifier_only_shortcut(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kModifiers = {"ctrl",    "control", "cmd",   "command", "win",
                                                                  "windows", "super",   "shift", "alt",     "option"};
  std::vector<std::string> parts;
  ShortcutPartIterator it(text);
  while (auto part = it.next_shortcut_part()) parts.push_back(std::move(*part));
  // A single part is never refused here, even if it is a modifier, and an empty text gives false
  // too.
  if (parts.size() < 2) return false;
  for (const auto& part : parts) {
    bool known = false;
    for (auto name : kModifiers) known = known || part == name;
    if (!known) return false;
  }
  return true;
}

}  // namespace orvane
