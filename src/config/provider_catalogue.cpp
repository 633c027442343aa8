#include "config/provider_catalogue.h"

#include "base/unicode_text.h"
#include "config/shared_constants.h"

namespace orvane {
namespace {

using Failure = std::optional<std::string_view>;

// The speech-model catalogue's ids, from the one shared source.
bool catalogue_has_model(std::string_view id) {
  for (const auto& row : shared_constants().at("whisperModels")) {
    if (row.at("id").get_ref<const std::string&>() == id) return true;
  }
  return false;
}

Failure whisper_model_chosen(const AppSettings& s) {
  if (s.whisperModel != "custom" && !catalogue_has_model(s.whisperModel)) {
    return "whisper.cppモデルの選択が正しくありません。";
  }
  if (s.whisperModel == "custom" && is_blank(s.whisperCppModel))
    return "カスタムwhisper.cppモデルファイルを指定してください。";
  return std::nullopt;
}

Failure soniox_settings(const AppSettings& s) {
  if (s.sonioxMode != "realtime" && s.sonioxMode != "async") return "Sonioxの接続方式が正しくありません。";
  if (s.sonioxEndMarker != "newline" && s.sonioxEndMarker != "remove") return "Sonioxの<end>処理が正しくありません。";
  return std::nullopt;
}

bool soniox_streams_live(const AppSettings& s) { return s.sonioxMode == "realtime"; }

Failure compatible_mode_chosen(const ProofreadingMode& mode) {
  if (is_blank(mode.compatibleBaseUrl)) return "テキスト補正モード「{}」のBase URLを入力してください。";
  return std::nullopt;
}

// The first entry takes a record that names no provider of this table.
constexpr TranscriptionProviderSettings kTranscription[] = {
    {.id = "openrouter", .key_id = "openrouter"},
    {.id = "soniox", .key_id = "soniox", .always = soniox_settings, .streams_live = soniox_streams_live},
    {.id = "whisper.cpp", .when_chosen = whisper_model_chosen},
};

constexpr CorrectionProviderSettings kCorrection[] = {
    {.id = "openrouter", .key_id = "openrouter"},
    {.id = "openai-compatible", .key_id = "compatible", .mode_when_chosen = compatible_mode_chosen},
};

}  // namespace

const ApiKeyId* find_api_key_id(std::string_view id) {
  for (const auto& key : kApiKeyIds) {
    if (key.id == id) return &key;
  }
  return nullptr;
}

std::span<const TranscriptionProviderSettings> transcription_provider_settings() { return kTranscription; }
std::span<const CorrectionProviderSettings> correction_provider_settings() { return kCorrection; }

const TranscriptionProviderSettings* find_transcription_provider_settings(std::string_view id) {
  for (const auto& entry : kTranscription) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const CorrectionProviderSettings* find_correction_provider_settings(std::string_view id) {
  for (const auto& entry : kCorrection) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const TranscriptionProviderSettings& chosen_transcription_provider_settings(const AppSettings& settings) {
  const auto* named = find_transcription_provider_settings(settings.transcriptionProvider);
  return named ? *named : kTranscription[0];
}

bool streams_live(const AppSettings& settings) {
  const auto& provider = chosen_transcription_provider_settings(settings);
  return provider.streams_live && provider.streams_live(settings);
}

}  // namespace orvane
