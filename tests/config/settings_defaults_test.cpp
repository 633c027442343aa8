/*
 * Pins the default settings record: the prompt by its size and a few landmarks, the field values,
 * and the lookup of a proofreading mode by id. Tests that need a record build their own with
 * default_app_settings(), so what one changes does not reach the next.
 */
#include "config/app_settings.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(SettingsDefaults, PromptIsTheFixedText) {
  auto prompt = default_proofreading_prompt();
  // size() counts bytes, not characters; the two closing characters alone take six bytes in UTF-8.
  // An edit to the prompt has to update this number and the newline count together.
  EXPECT_EQ(prompt.size(), 4000u);
  EXPECT_TRUE(prompt.ends_with("同様"));
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 37);
  EXPECT_NE(prompt.find("{{agentName}}"), std::string_view::npos);
  EXPECT_EQ(prompt.find('\r'), std::string_view::npos);
  EXPECT_EQ(legacy_proofreading_prompt().size(), 207u);
}

TEST(SettingsDefaults, RecordHoldsOneBuiltInMode) {
  auto s = default_app_settings();
  ASSERT_EQ(s.proofreadingModes.size(), 1u);
  EXPECT_EQ(s.proofreadingModes[0], builtin_proofreading_mode());
  EXPECT_EQ(s.proofreadingModes[0].id, "ondavio");
  EXPECT_EQ(s.proofreadingModes[0].name, "Ondavio標準");
  EXPECT_EQ(s.defaultProofreadingMode, "ondavio");
  EXPECT_EQ(s.pasteProofreadingMode, "ondavio");
  EXPECT_EQ(s.proofreadingPrompt, default_proofreading_prompt());
  EXPECT_EQ(s.pasteProofreadingPrompt, default_proofreading_prompt());
  EXPECT_EQ(s.soundEffectsVolume, 100);
  EXPECT_FALSE(s.soundEffectsCustomStart);
  EXPECT_FALSE(s.soundEffectsCustomStop);
  EXPECT_EQ(s.compatibleBaseUrl, "http://localhost:11434/v1");
  EXPECT_EQ(s.pasteShortcut, "Control+Super");
  EXPECT_TRUE(s.pasteDragDropEnabled);
}

TEST(SettingsDefaults, CopiesAreIndependent) {
  auto a = default_app_settings();
  auto b = default_app_settings();
  // Would empty b as well if the two records shared one list.
  a.proofreadingModes.clear();
  EXPECT_EQ(b.proofreadingModes.size(), 1u);
}

TEST(SettingsDefaults, FindModeMatchesExactBytesFirstWins) {
  auto s = default_app_settings();
  EXPECT_NE(find_proofreading_mode(s, "ondavio"), nullptr);
  // The id is compared without case folding or trimming.
  EXPECT_EQ(find_proofreading_mode(s, "Ondavio"), nullptr);
  EXPECT_EQ(find_proofreading_mode(s, " ondavio"), nullptr);
  auto second = builtin_proofreading_mode();
  second.name = "second";
  s.proofreadingModes.push_back(second);
  // Both entries now carry the same id, and the earlier one in the list is returned.
  EXPECT_EQ(find_proofreading_mode(s, "ondavio")->name, "Ondavio標準");
  s.proofreadingModes.clear();
  EXPECT_EQ(find_proofreading_mode(s, "ondavio"), nullptr);
}

}  // namespace
}  // namespace orvane
