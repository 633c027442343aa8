#include "providers/text_correction.h"

#include <fmt/format.h>

#include "base/unicode_text.h"
#include "providers/provider_http.h"
#include "providers/transcription.h"

namespace orvane {
namespace {

void overlay_paste_group(AppSettings& s) {
  s.proofreadingEnabled = s.pasteProofreadingEnabled;
  s.proofreadingProvider = s.pasteProofreadingProvider;
  s.openrouterProofreadingModel = s.pasteOpenrouterProofreadingModel;
  s.proofreadingReasoningEffort = s.pasteProofreadingReasoningEffort;
  s.compatibleBaseUrl = s.pasteCompatibleBaseUrl;
  s.compatibleModel = s.pasteCompatibleModel;
  s.compatibleHeaders = s.pasteCompatibleHeaders;
  s.proofreadingPrompt = s.pasteProofreadingPrompt;
  s.defaultProofreadingMode = s.pasteProofreadingMode;
}

// A record given as an array of its one member is read as that member.
const nlohmann::json* record_member(const nlohmann::json& j, std::string_view name, std::string& error) {
  if (j.is_object()) {
    auto it = j.find(name);
    if (it == j.end()) {
      error = fmt::format("missing field `{}`", name);
      return nullptr;
    }
    return &*it;
  }
  if (j.is_array() && j.size() == 1) return &j[0];
  error = "invalid type, expected a record";
  return nullptr;
}

}  // namespace

AppSettings working_correction_settings(const AppSettings& settings, CaptureTarget target,
                                        const std::optional<std::string>& mode_id, bool mode_by_own_shortcut) {
  AppSettings working = settings;
  if (target == CaptureTarget::Paste) overlay_paste_group(working);
  if (mode_id) {
    if (const ProofreadingMode* mode = find_proofreading_mode(working, *mode_id)) {
      ProofreadingMode m = *mode;
      if (mode_by_own_shortcut) working.proofreadingEnabled = true;
      working.proofreadingPrompt = m.prompt;
      working.proofreadingProvider = m.provider;
      working.openrouterProofreadingModel = m.openrouterModel;
      working.compatibleBaseUrl = m.compatibleBaseUrl;
      working.compatibleModel = m.compatibleModel;
      working.compatibleHeaders = m.compatibleHeaders;
      working.proofreadingReasoningEffort = m.reasoningEffort;
    }
  }
  return working;
}

std::string collect_text_parts(const nlohmann::json& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!part.is_object()) continue;
    auto text = part.find("text");
    if (text != part.end() && text->is_string()) out += text->get_ref<const std::string&>();
  }
  return out;
}

std::optional<std::string> extract_chat_content(const nlohmann::json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (content.is_array()) return collect_text_parts(content);
  return std::nullopt;
}

std::expected<std::optional<nlohmann::json>, std::string> read_chat_response(std::string_view body) {
  auto parsed = parse_json_unique_keys(body);
  if (!parsed) return std::unexpected(parsed.error());
  std::string error;
  const nlohmann::json* choices = record_member(*parsed, "choices", error);
  if (!choices) return std::unexpected(error);
  if (!choices->is_array()) return std::unexpected(std::string("invalid type for `choices`, expected a sequence"));
  std::optional<nlohmann::json> first;
  // Every choice must read as a Choice; only the first one is used.
  for (const auto& choice : *choices) {
    const nlohmann::json* message = record_member(choice, "message", error);
    if (!message) return std::unexpected(error);
    const nlohmann::json* content = record_member(*message, "content", error);
    if (!content) return std::unexpected(error);
    if (!first) first = *content;
  }
  return first;
}

Task<std::expected<ProofreadOutcome, TranscribeFailure>> transcribe_and_proofread(const ProviderContext& ctx,
                                                                                  ProofreadInputs inputs) {
  static constexpr ProviderMessages kMessages{"テキスト補正Providerへ接続できませんでした: {}", "テキスト補正に失敗しました（{}）: {}",
                                              "テキスト補正結果を解釈できませんでした: {}"};
  auto openrouter_key = co_await ctx.offload([&] { return ctx.load_key("openrouter"); });
  auto soniox_key = co_await ctx.offload([&] { return ctx.load_key("soniox"); });

  std::string transcript;
  if (inputs.live_transcript && !is_blank(*inputs.live_transcript)) {
    transcript = *inputs.live_transcript;
  } else {
    auto transcribed = co_await transcribe_recording(ctx, inputs.settings, inputs.recording, openrouter_key, soniox_key);
    if (!transcribed) co_return std::unexpected(transcribed.error());
    transcript = std::move(*transcribed);
  }

  auto correction_failed = [&transcript](std::string message) {
    return std::unexpected(TranscribeFailure(std::move(message), transcript));
  };
  AppSettings working = working_correction_settings(inputs.settings, inputs.target, inputs.mode_id, inputs.mode_by_own_shortcut);
  if (!working.proofreadingEnabled) co_return ProofreadOutcome{transcript, false};

  nlohmann::ordered_json announce;
  announce["phase"] = "proofreading";
  announce["text"] = transcript;
  (void)ctx.emitter().emit_to("capture", "capture-state", announce);

  auto compatible_key = co_await ctx.offload([&] { return ctx.load_key("compatible"); });

  std::string base, model;
  std::optional<std::string> key;
  HeaderMap headers;
  if (working.proofreadingProvider == "openai-compatible") {
    base = working.compatibleBaseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    model = working.compatibleModel;
    key = compatible_key;
    auto extra = parse_extra_headers(working.compatibleHeaders);
    if (!extra) co_return correction_failed(extra.error());
    headers = std::move(*extra);
  } else {
    if (!openrouter_key || is_blank(*openrouter_key)) co_return correction_failed(std::string("OpenRouter APIキーを設定してください。"));
    key = openrouter_key;
    base = ctx.options().endpoints.openrouter_api_base;
    model = working.openrouterProofreadingModel;
  }
  if (is_blank(model)) co_return correction_failed(std::string("テキスト補正モデルを設定してください。"));

  headers["content-type"] = "application/json";
  if (key && !is_blank(*key)) {
    std::string value = "Bearer " + *key;
    if (!is_safe_header_value(value)) co_return correction_failed(std::string("APIキーの形式が正しくありません。"));
    headers["authorization"] = std::move(value);
  }

  std::string user_text = transcript;
  if (inputs.clipboard_context && !is_blank(*inputs.clipboard_context)) {
    user_text = fmt::format("音声認識テキスト:\n{}\n\n現在クリップボードにコピーされている文章（参考情報）:\n{}", transcript,
                            *inputs.clipboard_context);
  }
  nlohmann::json body;
  body["model"] = model;
  body["temperature"] = 0.1;
  body["messages"] = nlohmann::json::array({
      {{"role", "system"}, {"content", working.proofreadingPrompt}},
      {{"role", "user"}, {"content", user_text}},
  });
  const std::string& effort = working.proofreadingReasoningEffort;
  if (effort != "none") {
    if (working.proofreadingProvider == "openrouter") {
      body["reasoning"] = {{"effort", effort}};
    } else {
      body["reasoning_effort"] = effort;
    }
  }

  HttpRequest request;
  request.method = "POST";
  request.url = base + "/chat/completions";
  for (auto& [name, value] : headers) request.headers.push_back({name, value});
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  auto reply = co_await ctx.offload([&]() { return success_body(ctx.make_client(), std::move(request), kMessages); });
  if (!reply) co_return correction_failed(reply.error());
  auto content = read_chat_response(*reply);
  if (!content) co_return correction_failed(kMessages.decode_failed(kDecodeBodyError));
  std::optional<std::string> text;
  if (*content) text = extract_chat_content(**content);
  std::string trimmed = text ? std::string(trim(*text)) : std::string();
  if (trimmed.empty()) co_return correction_failed(std::string("テキスト補正Providerから本文が返りませんでした。"));
  co_return ProofreadOutcome{trimmed, true};
}

}  // namespace orvane
