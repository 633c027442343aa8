#pragma once
// What the settings know of each speech and correction provider: its entry
// of common/constants.json (the name a record gives it, the API key it
// reads) joined to the rules its settings obey. The providers' own table
// joins the same entries to how each one works; rooms below the providers
// read only this.
#include <optional>
#include <span>
#include <string_view>

#include "config/app_settings.h"
#include "config/shared_provider_names.h"

namespace orvane {

// The message of a failed rule, none when the rule holds.
using SettingsRule = std::optional<std::string_view> (*)(const AppSettings&);
// The same for a correction mode; the message is a format taking the mode's name.
using ModeRule = std::optional<std::string_view> (*)(const ProofreadingMode&);

struct TranscriptionProviderSettings {
  ProviderName name;
  // Checked when the record names this provider.
  SettingsRule when_chosen = nullptr;
  // Its own settings, checked whichever provider the record names.
  SettingsRule always = nullptr;
};

struct CorrectionProviderSettings {
  ProviderName name;
  // Checked for a correction mode that names this provider.
  ModeRule mode_when_chosen = nullptr;
};

// In the order of the shared lists.
std::span<const TranscriptionProviderSettings> transcription_provider_settings();

// Byte-exact look-ups; none for a name no entry has.
const TranscriptionProviderSettings* find_transcription_provider_settings(std::string_view id);
const CorrectionProviderSettings* find_correction_provider_settings(std::string_view id);

}  // namespace orvane
