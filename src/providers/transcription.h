#pragma once
// The choice of speech provider for one recorded WAV file, and the OpenRouter
// audio transcription request.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_settings.h"
#include "providers/provider_context.h"
#include "providers/transcribe_request.h"

#include "base/base64.h"

namespace orvane {

enum class TranscriptionBranch { OpenRouter, SonioxRealtimeFile, SonioxAsync, WhisperServer };

// Byte-exact comparison of transcriptionProvider and sonioxMode.
TranscriptionBranch choose_transcription_branch(const AppSettings& settings);

// Runs the branch the settings name and returns its outcome unchanged.
Task<TranscriptResult> transcribe_recording(const ProviderContext& ctx, AppSettings settings,
                                            std::filesystem::path recording,
                                            std::optional<std::string> openrouter_key,
                                            std::optional<std::string> soniox_key);

Task<TextResult> transcribe_with_openrouter(const ProviderContext& ctx, AppSettings settings,
                                            std::filesystem::path recording,
                                            std::optional<std::string> openrouter_key);

// The compact JSON body of the OpenRouter transcription request.
std::string openrouter_transcription_body(const AppSettings& settings, std::string_view wav_bytes);

}  // namespace orvane
