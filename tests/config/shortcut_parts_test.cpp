/*
 * Checks how shortcut text is split at plus signs into trimmed, lower-cased parts, and the two
 * questions answered about such text: how many keys it has and whether they are all modifiers.
 * Empty parts are dropped, so stray plus signs add nothing.
 */
#include "config/shortcut_parts.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

std::vector<std::string> all_parts(std::string_view text) {
  std::vector<std::string> parts;
  ShortcutPartIterator it(text);
  while (auto part = it.next_shortcut_part()) parts.push_back(*part);
  // Exhausted stays exhausted.
  EXPECT_FALSE(it.next_shortcut_part());
  EXPECT_FALSE(it.next_shortcut_part());
  return parts;
}

TEST(ShortcutParts, SplitTrimDropLowerCase) {
  struct Case {
    std::string_view text;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"Control+Shift+M", {"control", "shift", "m"}},
      {"", {}},
      {" + +\t+", {}},
      {"+Ctrl++ P +", {"ctrl", "p"}},
      // Unicode blanks (ideographic space, NBSP) are trimmed too.
      {"\u3000Alt\u00A0+\u3000F4", {"alt", "f4"}},
      // Only ASCII letters are lower-cased.
      {"CTRL+Ä+Ｋ", {"ctrl", "Ä", "Ｋ"}},
      {"Ctrl+Space Bar", {"ctrl", "space bar"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_parts(c.text), c.parts) << c.text;
    // The count must agree with what the iterator yields, dropped empty parts included.
    EXPECT_EQ(count_shortcut_keys(c.text), c.parts.size()) << c.text;
  }
}

// True takes at least two parts, all of them known modifiers. "Control+" has one part left and
// fails; "Control+Control" passes, as repeats count; "Ctrl+Meta" fails because meta is not among
// the modifiers.
TEST(ShortcutParts, ModifierOnly) {
  struct Case {
    std::string_view text;
    bool modifier_only;
  };
  const Case cases[] = {
      {"Control+Super", true},
      {"Ctrl + Win", true},
      {"shift+alt", true},
      {"CMD+Option+Command", true},
      {"Windows+control", true},
      {"Control", false},
      {"Control+Super+P", false},
      {"", false},
      {"+++", false},
      {"Control+", false},
      {"Control+Control", true},
      {"Ctrl+Meta", false},
      {"Ctrl+\u3000Shift\u3000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_modifier_only_shortcut(c.text), c.modifier_only) << c.text;
}

}  // namespace
}  // namespace orvane
