/*
 * Checks how parse_shortcut turns shortcut text into a modifier mask, a key name and an id, and
 * how it words its refusals. A table runs accepted spellings through the parser and compares all
 * three results, the id against shortcut_id for the expected mask and key. The other tests compare
 * ids across spellings and read the error texts.
 */
#include <gtest/gtest.h>

#include "capture/global_shortcuts.h"

namespace orvane {
namespace {

struct ParseCase {
  const char* text;
  std::uint8_t modifiers;
  const char* key;
};

TEST(ShortcutParser, AcceptsTheServiceGrammar) {
  const ParseCase cases[] = {
      {"Control+Shift+M", kModControl | kModShift, "KeyM"},
      {" ctrl + shift + m ", kModControl | kModShift, "KeyM"},
      {"CmdOrCtrl+Alt+1", kModControl | kModAlt, "Digit1"},
      {"super+F12", kModSuper, "F12"},
      {"Command+Option+Space", kModSuper | kModAlt, "Space"},
      {"Escape", 0, "Escape"},
      {"Shift+KeyA", kModShift, "KeyA"},
      {"Alt+,", kModAlt, "Comma"},
  };
  for (const auto& c : cases) {
    auto v = parse_shortcut(c.text);
    // Must be an ASSERT: the lines below dereference v, which holds no value after a failed parse.
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(v->key, c.key) << c.text;
    EXPECT_EQ(v->id, shortcut_id(c.modifiers, c.key)) << c.text;
  }
}

TEST(ShortcutParser, EqualCombinationsShareAnIdAndOthersDoNot) {
  // Letter case, short names and modifier order drop out, because the id depends on the parsed
  // mask and key.
  EXPECT_EQ(parse_shortcut("ctrl+shift+m")->id, parse_shortcut("Control+Shift+M")->id);
  EXPECT_EQ(parse_shortcut("Shift+Control+M")->id, parse_shortcut("Control+Shift+M")->id);
  EXPECT_NE(parse_shortcut("Control+M")->id, parse_shortcut("Control+Shift+M")->id);
  EXPECT_NE(parse_shortcut("Control+N")->id, parse_shortcut("Control+M")->id);
}

TEST(ShortcutParser, ReportsFaultsInItsOwnWords) {
  EXPECT_EQ(parse_shortcut("Control++M").error(), "Found empty token while parsing hotkey: Control++M");
  EXPECT_EQ(parse_shortcut("").error(), "Found empty token while parsing hotkey: ");
  auto unknown = parse_shortcut("Control+Blorp");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("\"Blorp\""), std::string::npos);
  EXPECT_NE(unknown.error().find("valid key"), std::string::npos);
  // In turn: two main keys, a modifier after the main key, no main key at all, and an unknown
  // token.
  for (const char* text : {"Control+M+N", "M+Control", "Control+Shift", "Win+M"}) {
    auto r = parse_shortcut(text);
    ASSERT_FALSE(r) << text;
  }
  EXPECT_NE(parse_shortcut("Control+M+N").error().find("only one main key"), std::string::npos);
  // The service's parser does not know "win" (the settings' modifier test does).
  EXPECT_NE(parse_shortcut("Win+M").error().find("\"Win\""), std::string::npos);
}

}  // namespace
}  // namespace orvane
