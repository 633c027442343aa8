/*
 * Joins the shared provider names to the functions that do the work and answers lookups on the
 * result. Two small tables map an id to its functions; at compile time they are checked against
 * the shared lists and merged into kTranscription and kCorrection, which the lookups read.
 * Transcription goes either through transcribe_file on a finished recording or through
 * start_live_session, where the chosen provider has a live entry that applies to the settings. The
 * tables are constants, so references, pointers and spans into them stay valid for the whole run.
 */
#include "providers/provider_table.h"

#include <array>
#include <cstddef>

#include "providers/local_server.h"
#include "providers/soniox_async.h"
#include "providers/soniox_realtime.h"
#include "providers/text_correction.h"
#include "providers/transcription.h"

namespace orvane {
namespace {

// Settings, path and key are taken by value and live in the coroutine's frame, while ctx stays a
// reference: the caller must keep the context alive until the task has finished. The same holds
// for the other file functions here.
Task<TranscriptResult> openrouter_file(const ProviderContext& ctx, AppSettings settings,
                                       std::filesystem::path recording, std::optional<std::string> key) {
  co_return co_await transcribe_with_openrouter(ctx, std::move(settings), std::move(recording), std::move(key));
}

// A recording that would have streamed is sent the same way; any other goes
// through the asynchronous file job.
Task<TranscriptResult> soniox_file(const ProviderContext& ctx, AppSettings settings, std::filesystem::path recording,
                                   std::optional<std::string> key) {
  // The same test decides in kSonioxLive whether a recording streams, so both ways agree for the
  // same settings.
  if (soniox_streams_live(settings)) {
    co_return co_await transcribe_file_with_soniox_realtime(ctx, std::move(settings), std::move(recording),
                                                            std::move(key));
  }
  co_return co_await transcribe_with_soniox_async(ctx, std::move(settings), std::move(recording), std::move(key));
}

// Not a coroutine: the inputs are built from the settings before the session starts, on the
// caller's thread.
SonioxRealtimeSession soniox_live(const ProviderContext& ctx, const AppSettings& settings,
                                  std::optional<std::string> key, std::uint32_t sample_rate, std::uint16_t channels) {
  return start_soniox_realtime_session(ctx,
                                       realtime_inputs_from_settings(settings, std::move(key), sample_rate, channels));
}

// Needs static storage, because the provider tables keep its address.
constexpr LiveStreaming kSonioxLive{soniox_streams_live, soniox_live};

// The key parameter is unnamed because this provider is called without one; it is there only to
// fit the FileTranscription signature.
Task<TranscriptResult> whisper_server_file(const ProviderContext& ctx, AppSettings settings,
                                           std::filesystem::path recording, std::optional<std::string>) {
  co_return co_await transcribe_with_whisper_server(ctx, std::move(settings), std::move(recording));
}

// How each provider works, by the id of its shared entry: every provider
// needs one.
struct TranscriptionWays {
  std::string_view id;
  FileTranscription transcribe_file;
  // Null for a provider that takes finished files only; start_live_session tests this before using
  // it.
  const LiveStreaming* live = nullptr;
};

constexpr TranscriptionWays kTranscriptionWays[] = {
    {.id = "openrouter", .transcribe_file = openrouter_file},
    {.id = "soniox", .transcribe_file = soniox_file, .live = &kSonioxLive},
    {.id = "whisper.cpp", .transcribe_file = whisper_server_file},
};
// Guards the entry_for lookups below: adding a shared provider without an entry here, or the
// reverse, stops the build.
static_assert(each_shared_id_once(kTranscriptionWays, kTranscriptionProviderNames),
              "kTranscriptionWays needs one entry for each transcription provider of common/constants.json");

// The correction counterpart: where the request goes and which form its reasoning member takes.
struct CorrectionWays {
  std::string_view id;
  CorrectionEndpointFor endpoint;
  ReasoningMember reasoning;
};

constexpr CorrectionWays kCorrectionWays[] = {
    {.id = "openrouter", .endpoint = openrouter_correction_endpoint, .reasoning = ReasoningMember::Nested},
    {.id = "openai-compatible", .endpoint = compatible_correction_endpoint, .reasoning = ReasoningMember::Effort},
};
static_assert(each_shared_id_once(kCorrectionWays, kCorrectionProviderNames),
              "kCorrectionWays needs one entry for each correction provider of common/constants.json");

// In the shared lists' order, whose first entry takes a record that names
// no provider.
constexpr auto kTranscription = [] {
  // The size and order come from the shared list, not from kTranscriptionWays, so reordering the
  // entries above has no effect on lookups or on the fallback provider.
  std::array<TranscriptionProvider, kTranscriptionProviderNames.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& ways = entry_for(kTranscriptionWays, kTranscriptionProviderNames[i].id);
    out[i] = {kTranscriptionProviderNames[i], ways.transcribe_file, ways.live};
  }
  return out;
}();

constexpr auto kCorrection = [] {
  std::array<CorrectionProvider, kCorrectionProviderNames.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& ways = entry_for(kCorrectionWays, kCorrectionProviderNames[i].id);
    out[i] = {kCorrectionProviderNames[i], ways.endpoint, ways.reasoning};
  }
  return out;
}();

}  // namespace

// Folds two cases into one: an id missing from the map and an id stored with no value both give
// none. The map's transparent comparison lets find take the string_view without building a string.
std::optional<std::string> provider_key(const ProviderKeys& keys, std::string_view key_id) {
  auto it = keys.find(key_id);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

std::span<const TranscriptionProvider> transcription_providers() { return kTranscription; }
std::span<const CorrectionProvider> correction_providers() { return kCorrection; }

// Always yields a provider: an empty or unknown id falls back to the first shared entry.
// find_correction_provider returns null instead, so its callers must check.
const TranscriptionProvider& chosen_transcription_provider(const AppSettings& settings) {
  for (const auto& provider : kTranscription) {
    if (provider.name.id == settings.transcriptionProvider) return provider;
  }
  return kTranscription.front();
}

const CorrectionProvider* find_correction_provider(std::string_view id) {
  for (const auto& provider : kCorrection) {
    if (provider.name.id == id) return &provider;
  }
  return nullptr;
}

std::optional<SonioxRealtimeSession> start_live_session(const ProviderContext& ctx, const AppSettings& settings,
                                                        std::uint32_t sample_rate, std::uint16_t channels) {
  const auto& provider = chosen_transcription_provider(settings);
  // The null test must come first, since applies is reached through the same pointer. The key is
  // loaded only after both tests pass, so a recording that does not stream reads no key here.
  if (!provider.live || !provider.live->applies(settings)) return std::nullopt;
  // A key that cannot be read goes on as absent: the session reports it.
  return provider.live->start(ctx, settings, ctx.load_key(provider.name.key_id), sample_rate, channels);
}

}  // namespace orvane
