#include "providers/provider_table.h"

#include <stdexcept>

#include "providers/local_server.h"
#include "providers/soniox_async.h"
#include "providers/soniox_realtime.h"
#include "providers/text_correction.h"
#include "providers/transcription.h"

namespace orvane {
namespace {

const TranscriptionProviderSettings& transcription_entry(std::string_view id) {
  if (const auto* entry = find_transcription_provider_settings(id)) return *entry;
  throw std::logic_error("no settings entry for transcription provider " + std::string(id));
}

const CorrectionProviderSettings& correction_entry(std::string_view id) {
  if (const auto* entry = find_correction_provider_settings(id)) return *entry;
  throw std::logic_error("no settings entry for correction provider " + std::string(id));
}

Task<TranscriptResult> openrouter_file(const ProviderContext& ctx, AppSettings settings,
                                       std::filesystem::path recording, std::optional<std::string> key) {
  co_return co_await transcribe_with_openrouter(ctx, std::move(settings), std::move(recording), std::move(key));
}

// A recording that would have streamed is sent the same way; any other goes
// through the asynchronous file job.
Task<TranscriptResult> soniox_file(const ProviderContext& ctx, AppSettings settings, std::filesystem::path recording,
                                   std::optional<std::string> key) {
  if (transcription_entry("soniox").streams_live(settings)) {
    co_return co_await transcribe_file_with_soniox_realtime(ctx, std::move(settings), std::move(recording),
                                                            std::move(key));
  }
  co_return co_await transcribe_with_soniox_async(ctx, std::move(settings), std::move(recording), std::move(key));
}

Task<TranscriptResult> whisper_server_file(const ProviderContext& ctx, AppSettings settings,
                                           std::filesystem::path recording, std::optional<std::string>) {
  co_return co_await transcribe_with_whisper_server(ctx, std::move(settings), std::move(recording));
}

const std::vector<TranscriptionProvider>& transcription_table() {
  static const std::vector<TranscriptionProvider> table{
      {transcription_entry("openrouter"), openrouter_file},
      {transcription_entry("soniox"), soniox_file},
      {transcription_entry("whisper.cpp"), whisper_server_file},
  };
  return table;
}

const std::vector<CorrectionProvider>& correction_table() {
  static const std::vector<CorrectionProvider> table{
      {correction_entry("openrouter"), openrouter_correction_endpoint, ReasoningMember::Nested},
      {correction_entry("openai-compatible"), compatible_correction_endpoint, ReasoningMember::Effort},
  };
  return table;
}

}  // namespace

std::optional<std::string> provider_key(const ProviderKeys& keys, std::string_view key_id) {
  auto it = keys.find(key_id);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

std::span<const TranscriptionProvider> transcription_providers() { return transcription_table(); }
std::span<const CorrectionProvider> correction_providers() { return correction_table(); }

const TranscriptionProvider& chosen_transcription_provider(const AppSettings& settings) {
  const auto& chosen = chosen_transcription_provider_settings(settings);
  for (const auto& provider : transcription_table()) {
    if (&provider.settings == &chosen) return provider;
  }
  throw std::logic_error("no transcription provider for " + std::string(chosen.id));
}

const CorrectionProvider* find_correction_provider(std::string_view id) {
  for (const auto& provider : correction_table()) {
    if (provider.settings.id == id) return &provider;
  }
  return nullptr;
}

}  // namespace orvane
