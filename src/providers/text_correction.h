#pragma once
// The text step of a finished recording: the transcript (live or from the
// file) and, when this capture asks for it, one chat-completions correction.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"
#include "providers/provider_context.h"
#include "providers/provider_table.h"
#include "providers/transcribe_request.h"
#include "state/capture_state.h"

namespace orvane {

struct ProofreadOutcome {
  std::string text;
  bool proofreadingApplied = false;
};

// The pipeline's own request for the text step.
using ProofreadInputs = TranscribeRequest;

// A failure after the transcription carries the transcript.
Task<std::expected<ProofreadOutcome, TranscribeFailure>> transcribe_and_proofread(const ProviderContext& ctx,
                                                                                  ProofreadInputs inputs);

// The settings a correction reads once the paste group and the chosen mode
// have been laid over the record.
AppSettings working_correction_settings(const AppSettings& settings, CaptureTarget target,
                                        const std::optional<std::string>& mode_id, bool mode_by_own_shortcut);

// The correction endpoints of the providers' table: OpenRouter needs its
// key; a compatible endpoint is the user's own, with their headers.
std::expected<CorrectionEndpoint, std::string> openrouter_correction_endpoint(const ProviderContext& ctx,
                                                                              const AppSettings& working,
                                                                              std::optional<std::string> key);
std::expected<CorrectionEndpoint, std::string> compatible_correction_endpoint(const ProviderContext& ctx,
                                                                              const AppSettings& working,
                                                                              std::optional<std::string> key);

// A message content: a string, the text parts of an array, else none.
std::optional<std::string> extract_chat_content(const nlohmann::json& content);
std::string collect_text_parts(const nlohmann::json& parts);

// The first choice's content of a chat-completions reply (members named
// once; a record may be given as an array holding its one member). The error
// is the reader's own text.
std::expected<std::optional<nlohmann::json>, std::string> read_chat_response(std::string_view body);

}  // namespace orvane
