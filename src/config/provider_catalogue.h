#pragma once
// What the settings and the key store know of each speech and correction
// provider: the name a record gives it, the API key it reads, and the rules
// its settings obey. The providers' own table adds how each one works; rooms
// below the providers read only this.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "config/app_settings.h"

namespace orvane {

// A stored API key: the id commands and providers name it by, and the stem
// of its file. The key status lists them in this order.
struct ApiKeyId {
  std::string_view id;
  std::string_view file_stem;
};

inline constexpr std::array kApiKeyIds{
    ApiKeyId{"openrouter", "openrouter-api-key"},
    ApiKeyId{"compatible", "compatible-api-key"},
    ApiKeyId{"soniox", "soniox-api-key"},
};

const ApiKeyId* find_api_key_id(std::string_view id);

// The message of a failed rule, none when the rule holds.
using SettingsRule = std::optional<std::string_view> (*)(const AppSettings&);
// The same for a correction mode; the message is a format taking the mode's name.
using ModeRule = std::optional<std::string_view> (*)(const ProofreadingMode&);

struct TranscriptionProviderSettings {
  std::string_view id;        // the transcriptionProvider value naming it
  std::string_view key_id{};  // empty when it reads no key
  // Checked when the record names this provider.
  SettingsRule when_chosen = nullptr;
  // Its own settings, checked whichever provider the record names.
  SettingsRule always = nullptr;
  // Whether a recording with these settings streams to it while it runs;
  // none for a provider that only ever gets the finished file.
  bool (*streams_live)(const AppSettings&) = nullptr;
};

struct CorrectionProviderSettings {
  std::string_view id;        // the proofreadingProvider value naming it
  std::string_view key_id{};  // empty when it reads no key
  // Checked for a correction mode that names this provider.
  ModeRule mode_when_chosen = nullptr;
};

std::span<const TranscriptionProviderSettings> transcription_provider_settings();
std::span<const CorrectionProviderSettings> correction_provider_settings();

// Byte-exact look-ups; none for a name no entry has.
const TranscriptionProviderSettings* find_transcription_provider_settings(std::string_view id);
const CorrectionProviderSettings* find_correction_provider_settings(std::string_view id);

// The provider a record's transcription goes to: the one it names, else the
// first entry.
const TranscriptionProviderSettings& chosen_transcription_provider_settings(const AppSettings& settings);

// Whether the recording streams to the chosen provider while it runs.
bool streams_live(const AppSettings& settings);

}  // namespace orvane
