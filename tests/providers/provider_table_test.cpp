#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/settings_validation.h"
#include "providers/provider_table.h"
#include "services/api_key_store.h"

namespace orvane {
namespace {

// A key id an entry names is one the key store keeps and reads.
void expect_known_key(std::string_view provider, std::string_view key_id) {
  if (key_id.empty()) return;
  EXPECT_NE(find_api_key_id(key_id), nullptr) << provider << " reads " << key_id;
  EXPECT_TRUE(secret_key_name(key_id).has_value()) << provider << " reads " << key_id;
}

TEST(ProviderTable, EveryTranscriptionEntryIsCompleteAndJoinedToItsSettings) {
  std::set<std::string_view> ids;
  for (const auto& entry : transcription_provider_settings()) {
    EXPECT_FALSE(entry.id.empty());
    EXPECT_TRUE(ids.insert(entry.id).second) << "named twice: " << entry.id;
    expect_known_key(entry.id, entry.key_id);

    int joined = 0;
    for (const auto& provider : transcription_providers()) {
      if (&provider.settings != &entry) continue;
      ++joined;
      EXPECT_NE(provider.transcribe_file, nullptr) << entry.id;
    }
    EXPECT_EQ(joined, 1) << entry.id << " needs exactly one way to transcribe";

    AppSettings s = default_app_settings();
    s.transcriptionProvider = std::string(entry.id);
    EXPECT_EQ(&chosen_transcription_provider(s).settings, &entry);
    auto valid = validate_settings(s);
    EXPECT_TRUE(valid.has_value()) << entry.id << ": " << (valid ? "" : valid.error());
  }
  for (const auto& provider : transcription_providers()) {
    EXPECT_EQ(find_transcription_provider_settings(provider.settings.id), &provider.settings) << provider.settings.id;
  }
}

TEST(ProviderTable, EveryCorrectionEntryIsCompleteAndJoinedToItsSettings) {
  std::set<std::string_view> ids;
  for (const auto& entry : correction_provider_settings()) {
    EXPECT_FALSE(entry.id.empty());
    EXPECT_TRUE(ids.insert(entry.id).second) << "named twice: " << entry.id;
    expect_known_key(entry.id, entry.key_id);

    const CorrectionProvider* provider = find_correction_provider(entry.id);
    ASSERT_NE(provider, nullptr) << entry.id << " needs a way to correct";
    EXPECT_EQ(&provider->settings, &entry);
    EXPECT_NE(provider->endpoint, nullptr) << entry.id;

    // The paste group and a correction mode may name it.
    AppSettings s = default_app_settings();
    s.pasteProofreadingProvider = std::string(entry.id);
    ASSERT_FALSE(s.proofreadingModes.empty());
    s.proofreadingModes[0].provider = std::string(entry.id);
    s.proofreadingModes[0].compatibleBaseUrl = "http://127.0.0.1:1/v1";
    auto valid = validate_settings(s);
    EXPECT_TRUE(valid.has_value()) << entry.id << ": " << (valid ? "" : valid.error());
  }
  int joined = 0;
  for (const auto& provider : correction_providers()) {
    EXPECT_EQ(find_correction_provider_settings(provider.settings.id), &provider.settings) << provider.settings.id;
    ++joined;
  }
  EXPECT_EQ(joined, static_cast<int>(correction_provider_settings().size()));
}

TEST(ProviderTable, EveryStoredKeyIsNamedOnceAndReadBySomeProvider) {
  std::set<std::string_view> ids, stems;
  for (const auto& key : kApiKeyIds) {
    EXPECT_TRUE(ids.insert(key.id).second) << "named twice: " << key.id;
    EXPECT_TRUE(stems.insert(key.file_stem).second) << "file stem twice: " << key.file_stem;
    EXPECT_EQ(secret_key_name(key.id), std::string(key.file_stem));
    bool read = false;
    for (const auto& p : transcription_provider_settings()) read = read || p.key_id == key.id;
    for (const auto& p : correction_provider_settings()) read = read || p.key_id == key.id;
    EXPECT_TRUE(read) << key.id << " is stored but no provider reads it";
  }
}

TEST(ProviderTable, ANameNoEntryHasIsRefusedBySettingsAndFallsBackInDispatch) {
  AppSettings s = default_app_settings();
  s.transcriptionProvider = "unknown";
  EXPECT_FALSE(validate_settings(s).has_value());
  EXPECT_EQ(&chosen_transcription_provider(s), &transcription_providers().front());
  EXPECT_FALSE(streams_live(s));
  EXPECT_EQ(find_correction_provider("unknown"), nullptr);
}

}  // namespace
}  // namespace orvane
