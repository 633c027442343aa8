/*
 * Parses shortcut text such as "Ctrl+Shift+A" into modifier bits, a canonical key name and an id.
 * The text is split at each plus sign, and every piece is upper-cased and tried first as a
 * modifier, then as a key. Different spellings of one shortcut end in the same value, so the id, a
 * hash of that value, is the same for them too.
 */
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/unicode_text.h"
#include "capture/global_shortcuts.h"

namespace orvane {
namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Expects upper-case input. The "command or control" spellings mean Control here on every
// platform, while COMMAND and CMD alone mean the Super modifier.
std::optional<std::uint8_t> modifier_of(const std::string& upper) {
  if (upper == "ALT" || upper == "OPTION") return kModAlt;
  if (upper == "CONTROL" || upper == "CTRL") return kModControl;
  if (upper == "SHIFT") return kModShift;
  if (upper == "SUPER" || upper == "COMMAND" || upper == "CMD") return kModSuper;
  if (upper == "CMDORCTRL" || upper == "CMDORCONTROL" || upper == "COMMANDORCTRL" || upper == "COMMANDORCONTROL")
    return kModControl;
  return std::nullopt;
}

// Both views point to string literals, so the table owns no memory.
struct NamedKey {
  std::string_view name;  // upper case
  std::string_view canonical;
};

// Names are compared exactly with upper-cased input, so a new entry must be in upper case to be
// found. The plus sign can't be listed as a key because parse_shortcut splits on it. Letters,
// digits and function keys are handled by rule in key_of.
constexpr std::array kNamedKeys{
    NamedKey{"SPACE", "Space"},
    NamedKey{"ENTER", "Enter"},
    NamedKey{"RETURN", "Enter"},
    NamedKey{"TAB", "Tab"},
    NamedKey{"ESCAPE", "Escape"},
    NamedKey{"ESC", "Escape"},
    NamedKey{"BACKSPACE", "Backspace"},
    NamedKey{"DELETE", "Delete"},
    NamedKey{"DEL", "Delete"},
    NamedKey{"INSERT", "Insert"},
    NamedKey{"HOME", "Home"},
    NamedKey{"END", "End"},
    NamedKey{"PAGEUP", "PageUp"},
    NamedKey{"PAGEDOWN", "PageDown"},
    NamedKey{"UP", "ArrowUp"},
    NamedKey{"ARROWUP", "ArrowUp"},
    NamedKey{"DOWN", "ArrowDown"},
    NamedKey{"ARROWDOWN", "ArrowDown"},
    NamedKey{"LEFT", "ArrowLeft"},
    NamedKey{"ARROWLEFT", "ArrowLeft"},
    NamedKey{"RIGHT", "ArrowRight"},
    NamedKey{"ARROWRIGHT", "ArrowRight"},
    NamedKey{"COMMA", "Comma"},
    NamedKey{",", "Comma"},
    NamedKey{"PERIOD", "Period"},
    NamedKey{".", "Period"},
    NamedKey{"SLASH", "Slash"},
    NamedKey{"/", "Slash"},
    NamedKey{"SEMICOLON", "Semicolon"},
    NamedKey{";", "Semicolon"},
    NamedKey{"QUOTE", "Quote"},
    NamedKey{"'", "Quote"},
    NamedKey{"BRACKETLEFT", "BracketLeft"},
    NamedKey{"[", "BracketLeft"},
    NamedKey{"BRACKETRIGHT", "BracketRight"},
    NamedKey{"]", "BracketRight"},
    NamedKey{"BACKSLASH", "Backslash"},
    NamedKey{"\\", "Backslash"},
    NamedKey{"MINUS", "Minus"},
    NamedKey{"-", "Minus"},
    NamedKey{"EQUAL", "Equal"},
    NamedKey{"=", "Equal"},
    NamedKey{"BACKQUOTE", "Backquote"},
    NamedKey{"`", "Backquote"},
    NamedKey{"CAPSLOCK", "CapsLock"},
    NamedKey{"PRINTSCREEN", "PrintScreen"},
    NamedKey{"PAUSE", "Pause"},
    NamedKey{"NUMPADADD", "NumpadAdd"},
    NamedKey{"NUMPADSUBTRACT", "NumpadSubtract"},
    NamedKey{"NUMPADMULTIPLY", "NumpadMultiply"},
    NamedKey{"NUMPADDIVIDE", "NumpadDivide"},
    NamedKey{"NUMPADDECIMAL", "NumpadDecimal"},
    NamedKey{"NUMPADENTER", "NumpadEnter"},
};

// Returns the canonical name, or nothing for an unknown key. Canonical names are accepted as input
// too: "KeyA" arrives as "KEYA" and gives "KeyA" again, so a parsed key can be written out and
// read back.
std::optional<std::string> key_of(const std::string& upper) {
  if (upper.size() == 1 && upper[0] >= 'A' && upper[0] <= 'Z') return "Key" + upper;
  if (upper.size() == 4 && upper.starts_with("KEY") && upper[3] >= 'A' && upper[3] <= 'Z')
    return "Key" + upper.substr(3);
  if (upper.size() == 1 && upper[0] >= '0' && upper[0] <= '9') return "Digit" + upper;
  if (upper.size() == 6 && upper.starts_with("DIGIT") && upper[5] >= '0' && upper[5] <= '9')
    return "Digit" + upper.substr(5);
  if (upper.size() == 7 && upper.starts_with("NUMPAD") && upper[6] >= '0' && upper[6] <= '9')
    return "Numpad" + upper.substr(6);
  // F1 to F24, without a leading zero: "F5" passes, while "F05" and "F25" are refused. A lone "F"
  // was already taken as a letter above. Returning early loses nothing, as no name in the table
  // starts with F.
  if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F') {
    int n = 0;
    for (std::size_t i = 1; i < upper.size(); ++i) {
      if (upper[i] < '0' || upper[i] > '9') return std::nullopt;
      n = n * 10 + (upper[i] - '0');
    }
    if (n >= 1 && n <= 24 && upper[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys)
    if (k.name == upper) return std::string(k.canonical);
  return std::nullopt;
}

}  // namespace

// The modifiers go in as one byte of bits, so their order in the text has no effect on the id.
// Changing a canonical name or a modifier bit changes the ids built from it. The product wraps at
// 32 bits by design, and as with any hash, two shortcuts could share an id.
std::uint32_t shortcut_id(std::uint8_t modifiers, std::string_view key) {
  // FNV-1a over the modifier byte and the canonical key: stable across runs.
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
  mix(modifiers);
  for (char c : key) mix(static_cast<unsigned char>(c));
  return h;
}

// For "ctrl + shift+a" the pieces are "ctrl", "shift" and "a", giving Control and Shift with the
// key "KeyA". Empty text fails on its first piece.
std::expected<ShortcutValue, std::string> parse_shortcut(std::string_view text) {
  ShortcutValue value;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    // No further plus sign means this is the last piece, and the loop ends after handling it.
    std::size_t plus = text.find('+', start);
    std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string_view part = trim(raw);
    // A lone "+" would split into empty pieces; a trailing one too.
    if (part.empty()) return std::unexpected(fmt::format("Found empty token while parsing hotkey: {}", text));
    std::string upper = upper_ascii(part);
    if (auto mod = modifier_of(upper)) {
      // A modifier after the key is refused, so "A+Ctrl" is an error although "Ctrl+A" is fine.
      if (have_key)
        return std::unexpected(fmt::format(
            "Unexpected hotkey string format: \"{}\": modifiers must come first and only one main key may follow",
            text));
      // Naming a modifier twice, as in "Ctrl+Control+A", sets the same bit again and is accepted.
      value.modifiers |= *mod;
    } else if (auto key = key_of(upper)) {
      // A second key, as in "A+B", is refused rather than replacing the first.
      if (have_key)
        return std::unexpected(fmt::format(
            "Unexpected hotkey string format: \"{}\": modifiers must come first and only one main key may follow",
            text));
      value.key = std::move(*key);
      have_key = true;
    } else {
      return std::unexpected(fmt::format("Couldn't recognize \"{}\" as a valid key for hotkey \"{}\"", part, text));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with modifiers alone, such as "Ctrl+Shift": each piece was valid, but there is no key
  // to press.
  if (!have_key)
    return std::unexpected(fmt::format(
        "Unexpected hotkey string format: \"{}\": modifiers must come first and only one main key may follow", text));
  // Computed last, when the modifiers and the key are both final.
  value.id = shortcut_id(value.modifiers, value.key);
  return value;
}

}  // namespace orvane
