#include <gtest/gtest.h>

#include <string>

#include "config/provider_catalogue.h"
#include "config/settings_validation.h"
#include "providers/provider_table.h"
#include "services/api_key_store.h"

namespace orvane {
namespace {

// The settings' rules and the providers' ways are both compiled against the
// shared lists, entry for entry; what is left to see at run time is that
// each provider works as a whole once a record names it.

// A key a provider reads is one the store keeps a file for.
void expect_stored_key(std::string_view provider, std::string_view key_id) {
  if (key_id.empty()) return;
  EXPECT_TRUE(secret_key_name(key_id).has_value()) << provider << " reads " << key_id;
}

TEST(ProviderTable, EachTranscriptionProviderIsChosenByItsNameAndValidWithTheDefaults) {
  ASSERT_EQ(transcription_providers().size(), transcription_provider_settings().size());
  for (const auto& provider : transcription_providers()) {
    SCOPED_TRACE(provider.name.id);
    EXPECT_NE(provider.transcribe_file, nullptr);
    expect_stored_key(provider.name.id, provider.name.key_id);
    ASSERT_NE(find_transcription_provider_settings(provider.name.id), nullptr);
    AppSettings s = default_app_settings();
    s.transcriptionProvider = std::string(provider.name.id);
    EXPECT_EQ(&chosen_transcription_provider(s), &provider);
    auto valid = validate_settings(s);
    EXPECT_TRUE(valid.has_value()) << (valid ? "" : valid.error());
    if (provider.live) {
      EXPECT_NE(provider.live->applies, nullptr);
      EXPECT_NE(provider.live->start, nullptr);
    }
  }
}

TEST(ProviderTable, EachCorrectionProviderCanBeNamedByThePasteGroupAndAMode) {
  for (const auto& provider : correction_providers()) {
    SCOPED_TRACE(provider.name.id);
    EXPECT_NE(provider.endpoint, nullptr);
    expect_stored_key(provider.name.id, provider.name.key_id);
    EXPECT_EQ(find_correction_provider(provider.name.id), &provider);
    ASSERT_NE(find_correction_provider_settings(provider.name.id), nullptr);
    AppSettings s = default_app_settings();
    s.pasteProofreadingProvider = std::string(provider.name.id);
    ASSERT_FALSE(s.proofreadingModes.empty());
    s.proofreadingModes[0].provider = std::string(provider.name.id);
    s.proofreadingModes[0].compatibleBaseUrl = "http://127.0.0.1:1/v1";
    auto valid = validate_settings(s);
    EXPECT_TRUE(valid.has_value()) << (valid ? "" : valid.error());
  }
}

TEST(ProviderTable, ANameNoEntryHasIsRefusedBySettingsAndFallsBackInDispatch) {
  AppSettings s = default_app_settings();
  s.transcriptionProvider = "unknown";
  EXPECT_FALSE(validate_settings(s).has_value());
  // The first entry of each shared list takes such a record: OpenRouter.
  EXPECT_EQ(&chosen_transcription_provider(s), &transcription_providers().front());
  EXPECT_EQ(transcription_providers().front().name.id, "openrouter");
  EXPECT_EQ(correction_providers().front().name.id, "openrouter");
  EXPECT_EQ(transcription_providers().front().live, nullptr);
  EXPECT_EQ(find_correction_provider("unknown"), nullptr);
  EXPECT_EQ(find_correction_provider_settings("unknown"), nullptr);
}

}  // namespace
}  // namespace orvane
