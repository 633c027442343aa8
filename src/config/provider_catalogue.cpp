/*
 * Joins the shared provider names to the native rules for their settings. At compile time the
 * shared lists are checked against each other and the rule tables against those lists, so a
 * mismatch stops the build. Two constant arrays then take each shared entry and add the function
 * pointers of its rules, if it has any. The look-ups return pointers into these arrays, which stay
 * valid for the whole run. The rules themselves run later, on a settings record, and return a
 * message or nothing.
 */
#include "config/provider_catalogue.h"

#include <array>
#include <cstddef>

#include "base/unicode_text.h"
#include "config/shared_constants.h"

namespace orvane {
namespace {

using Failure = std::optional<std::string_view>;

// The shared lists agree among themselves: ids are unique, a key a provider
// reads is one the store keeps, and the store keeps no key nobody reads.
template <class Names>
constexpr bool unique_ids(const Names& names) {
  // Each pair is compared once, since j stays below i. An empty list or a single entry passes.
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (names[i].id == names[j].id) return false;
    }
  }
  return true;
}

// Two keys under one file name would overwrite each other.
constexpr bool unique_key_files() {
  for (std::size_t i = 0; i < kApiKeyIds.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (kApiKeyIds[i].file_stem == kApiKeyIds[j].file_stem) return false;
    }
  }
  return true;
}

constexpr bool stored_key(std::string_view key_id) {
  for (const auto& key : kApiKeyIds) {
    if (key.id == key_id) return true;
  }
  return false;
}

template <class Names>
constexpr bool keys_stored(const Names& names) {
  for (const auto& name : names) {
    // An empty key_id means the provider reads no key, so it passes without a look-up.
    if (!name.key_id.empty() && !stored_key(name.key_id)) return false;
  }
  return true;
}

// The reverse of keys_stored: a key counts as read once a provider in either list names it.
constexpr bool every_key_read() {
  for (const auto& key : kApiKeyIds) {
    bool read = false;
    for (const auto& name : kTranscriptionProviderNames) read = read || name.key_id == key.id;
    for (const auto& name : kCorrectionProviderNames) read = read || name.key_id == key.id;
    if (!read) return false;
  }
  return true;
}

static_assert(unique_ids(kApiKeyIds) && unique_ids(kTranscriptionProviderNames) && unique_ids(kCorrectionProviderNames),
              "common/constants.json names an API key or a provider twice");
// Together with the next check this makes the stored ids and the ids that providers read the same
// set.
static_assert(keys_stored(kTranscriptionProviderNames) && keys_stored(kCorrectionProviderNames),
              "a provider of common/constants.json reads a key that its apiKeys list does not hold");
static_assert(every_key_read(), "common/constants.json holds an API key that no provider reads");
static_assert(unique_key_files(), "common/constants.json stores two API keys in one file");

// The speech-model catalogue's ids, from the one shared source.
bool catalogue_has_model(std::string_view id) {
  for (const auto& row : shared_constants().at("whisperModels")) {
    // get_ref borrows the JSON text instead of copying it, and throws if the id is not a string.
    if (row.at("id").get_ref<const std::string&>() == id) return true;
  }
  return false;
}

// Two separate cases: "custom" needs a model path that is not blank, and any other value must be
// in the catalogue. Only the path's text is checked here, not whether the file exists.
Failure whisper_model_chosen(const AppSettings& s) {
  if (s.whisperModel != "custom" && !catalogue_has_model(s.whisperModel)) {
    return "whisper.cppモデルの選択が正しくありません。";
  }
  if (s.whisperModel == "custom" && is_blank(s.whisperCppModel))
    return "カスタムwhisper.cppモデルファイルを指定してください。";
  return std::nullopt;
}

// The first failure wins, so with both settings wrong only the connection mode is reported.
// Comparison is exact: "Realtime" fails.
Failure soniox_settings(const AppSettings& s) {
  if (s.sonioxMode != "realtime" && s.sonioxMode != "async") return "Sonioxの接続方式が正しくありません。";
  if (s.sonioxEndMarker != "newline" && s.sonioxEndMarker != "remove") return "Sonioxの<end>処理が正しくありません。";
  return std::nullopt;
}

Failure compatible_mode_chosen(const ProofreadingMode& mode) {
  // The {} is left unfilled for the caller, which puts the mode's name there. The message is a
  // literal, so the returned view stays valid.
  if (is_blank(mode.compatibleBaseUrl)) return "テキスト補正モード「{}」のBase URLを入力してください。";
  return std::nullopt;
}

// The rules of the providers that have any, by the id of their shared entry.
struct TranscriptionRules {
  std::string_view id;
  // Null means there is no such rule, so the pointer must be tested before a call.
  SettingsRule when_chosen = nullptr;
  SettingsRule always = nullptr;
};

// Soniox's rule is under always, so a bad sonioxMode fails even while whisper.cpp is chosen. The
// whisper.cpp rule applies only when that provider is chosen.
constexpr TranscriptionRules kTranscriptionRules[] = {
    {.id = "soniox", .always = soniox_settings},
    {.id = "whisper.cpp", .when_chosen = whisper_model_chosen},
};
// Rejecting repeated ids matters because entry_for returns the first match and would leave a
// second entry unused.
static_assert(only_shared_ids(kTranscriptionRules, kTranscriptionProviderNames),
              "kTranscriptionRules names a transcription provider that common/constants.json lacks, or one twice");

struct CorrectionRules {
  std::string_view id;
  ModeRule mode_when_chosen = nullptr;
};

constexpr CorrectionRules kCorrectionRules[] = {
    {.id = "openai-compatible", .mode_when_chosen = compatible_mode_chosen},
};
static_assert(only_shared_ids(kCorrectionRules, kCorrectionProviderNames),
              "kCorrectionRules names a correction provider that common/constants.json lacks, or one twice");

// In the shared lists' order.
constexpr auto kTranscription = [] {
  // Value-initialised, so a provider without an entry in the rule table keeps null rules.
  std::array<TranscriptionProviderSettings, kTranscriptionProviderNames.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].name = kTranscriptionProviderNames[i];
    // The count has to come first: entry_for throws on an unknown id, which would stop the build
    // here. For "whisper.cpp" the count is 1, so when_chosen is copied and always stays null.
    if (count_id(kTranscriptionRules, out[i].name.id) == 0) continue;
    const auto& rules = entry_for(kTranscriptionRules, out[i].name.id);
    out[i].when_chosen = rules.when_chosen;
    out[i].always = rules.always;
  }
  return out;
}();

constexpr auto kCorrection = [] {
  std::array<CorrectionProviderSettings, kCorrectionProviderNames.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].name = kCorrectionProviderNames[i];
    // The same guard as for transcription; a provider other than "openai-compatible" keeps a null
    // rule.
    if (count_id(kCorrectionRules, out[i].name.id) != 0)
      out[i].mode_when_chosen = entry_for(kCorrectionRules, out[i].name.id).mode_when_chosen;
  }
  return out;
}();

}  // namespace

// The span covers a constant array with static storage, so it may be kept.
std::span<const TranscriptionProviderSettings> transcription_provider_settings() { return kTranscription; }

const TranscriptionProviderSettings* find_transcription_provider_settings(std::string_view id) {
  for (const auto& entry : kTranscription) {
    if (entry.name.id == id) return &entry;
  }
  return nullptr;
}

// Searches the correction list only, so an id known just as a transcription provider gives null.
const CorrectionProviderSettings* find_correction_provider_settings(std::string_view id) {
  for (const auto& entry : kCorrection) {
    if (entry.name.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace orvane
