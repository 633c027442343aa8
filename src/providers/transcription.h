#pragma once
// One recorded WAV file sent to the provider the settings name, and the
// OpenRouter audio transcription request.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_settings.h"
#include "providers/provider_context.h"
#include "providers/provider_table.h"
#include "providers/transcribe_request.h"

#include "base/base64.h"

namespace orvane {

// Runs the chosen provider with its key from `keys` and returns its outcome
// unchanged.
Task<TranscriptResult> transcribe_recording(const ProviderContext& ctx, AppSettings settings,
                                            std::filesystem::path recording, ProviderKeys keys);

Task<TextResult> transcribe_with_openrouter(const ProviderContext& ctx, AppSettings settings,
                                            std::filesystem::path recording, std::optional<std::string> openrouter_key);

// The compact JSON body of the OpenRouter transcription request.
std::string openrouter_transcription_body(const AppSettings& settings, std::string_view wav_bytes);

}  // namespace orvane
