#pragma once
// One entry per provider of common/constants.json: its shared name (the id a
// record gives it, the API key it reads) joined to how it works, each
// pointing at its own unit. A table that lacks a provider of the shared
// lists, or holds one they do not, does not compile.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_settings.h"
#include "config/shared_provider_names.h"
#include "providers/live_transcription.h"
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

// How a provider that hears the recording while it runs starts its session.
struct LiveStreaming {
  // Whether a recording made with these settings streams to it.
  bool (*applies)(const AppSettings& settings);
  // Starts the session, with the provider's own settings and the stream's
  // format, as a task on the run time; the caller keeps the capture side.
  SonioxRealtimeSession (*start)(const ProviderContext& ctx, const AppSettings& settings,
                                 std::optional<std::string> key, std::uint32_t sample_rate, std::uint16_t channels);
};

struct TranscriptionProvider {
  ProviderName name;
  FileTranscription transcribe_file;
  const LiveStreaming* live = nullptr;  // none: it only ever gets the finished file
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
  ProviderName name;
  CorrectionEndpointFor endpoint;
  ReasoningMember reasoning;
};

std::span<const TranscriptionProvider> transcription_providers();
std::span<const CorrectionProvider> correction_providers();

// The provider the record names, else the first entry.
const TranscriptionProvider& chosen_transcription_provider(const AppSettings& settings);
// Byte-exact; none for a name no entry has.
const CorrectionProvider* find_correction_provider(std::string_view id);

// The live session of a recording made with these settings, started on the
// chosen provider with its own key; none when it streams nothing for them.
// On the caller's thread: the key is read here, the connection is the task's.
std::optional<SonioxRealtimeSession> start_live_session(const ProviderContext& ctx, const AppSettings& settings,
                                                        std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace orvane
