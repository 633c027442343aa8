#pragma once
// One entry per provider: its settings entry (the name a record gives it,
// its API key, its rules) joined to how it works. A new provider is one entry
// here and one beside it in the settings catalogue, each pointing at its own
// unit.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_settings.h"
#include "config/provider_catalogue.h"
#include "providers/provider_context.h"
#include "providers/provider_http.h"
#include "providers/transcribe_request.h"

namespace orvane {

// The API keys read for one dictation, by key id; a key not stored is absent.
using ProviderKeys = std::map<std::string, std::optional<std::string>, std::less<>>;
std::optional<std::string> provider_key(const ProviderKeys& keys, std::string_view key_id);

// The recorded WAV file transcribed with the provider's own key.
using FileTranscription = Task<TranscriptResult> (*)(const ProviderContext& ctx, AppSettings settings,
                                                     std::filesystem::path recording, std::optional<std::string> key);

struct TranscriptionProvider {
  const TranscriptionProviderSettings& settings;
  FileTranscription transcribe_file;
};

// Where one correction goes: the chat-completions base (no trailing "/"), the
// model, the key to send, and the provider's own headers.
struct CorrectionEndpoint {
  std::string base;
  std::string model;
  std::optional<std::string> key;
  HeaderMap headers;
};

// The endpoint for the working correction settings, or the message the user
// sees.
using CorrectionEndpointFor = std::expected<CorrectionEndpoint, std::string> (*)(const ProviderContext& ctx,
                                                                                 const AppSettings& working,
                                                                                 std::optional<std::string> key);

// How the request names the reasoning effort.
enum class ReasoningMember {
  Effort,  // "reasoning_effort": effort
  Nested,  // "reasoning": {"effort": effort}
};

struct CorrectionProvider {
  const CorrectionProviderSettings& settings;
  CorrectionEndpointFor endpoint;
  ReasoningMember reasoning;
};

std::span<const TranscriptionProvider> transcription_providers();
std::span<const CorrectionProvider> correction_providers();

// The provider the record names, else the first entry.
const TranscriptionProvider& chosen_transcription_provider(const AppSettings& settings);
// Byte-exact; none for a name no entry has.
const CorrectionProvider* find_correction_provider(std::string_view id);

}  // namespace orvane
