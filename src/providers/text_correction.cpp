/*
 * Turns a finished recording into final text: it settles on a transcript, lays the capture's
 * correction settings over the record, and sends at most one chat-completions request.
 * transcribe_and_proofread drives the rest: it reads keys, takes the live transcript or
 * transcribes the file, builds the working settings, asks the chosen provider's endpoint function
 * where to send the request, and reads the reply through read_chat_response and
 * extract_chat_content. Once a transcript exists, each failure is returned together with it, so
 * the dictated words survive a correction that goes wrong.
 */
#include "providers/text_correction.h"

#include <fmt/format.h>

#include "base/unicode_text.h"
#include "providers/provider_http.h"
#include "providers/transcription.h"

namespace orvane {
namespace {

// Copies the paste settings over the ordinary ones, so the code after it reads a single set of
// members whatever the capture target. It has to run before a mode is applied, since a mode
// overwrites several of the same members.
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
  // For an object the member must be there under its name; for an array of one the name is not
  // looked at. So {"message":["hi"]} read for "message" and then for "content" yields "hi". The
  // result points into `j`, which must outlive it.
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

// Later layers win: the record first, then the paste group for a paste capture, then the chosen
// mode. A mode id that finds nothing leaves the earlier layers as they are, including whether
// correction is enabled.
AppSettings working_correction_settings(const AppSettings& settings, CaptureTarget target,
                                        const std::optional<std::string>& mode_id, bool mode_by_own_shortcut) {
  AppSettings working = settings;
  if (target == CaptureTarget::Paste) overlay_paste_group(working);
  if (mode_id) {
    if (const ProofreadingMode* mode = find_proofreading_mode(working, *mode_id)) {
      // Copied so that the assignments below do not depend on memory that may belong to `working`,
      // the object they change.
      ProofreadingMode m = *mode;
      // A mode started by its own shortcut turns the correction on even where the settings have it
      // off. A mode chosen any other way only changes how the correction is done.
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

// Joins the texts with nothing between them and passes over parts that are no object or have no
// string "text": the parts {"text":"a"}, {"type":"x"}, {"text":"b"} give "ab".
std::string collect_text_parts(const nlohmann::json& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!part.is_object()) continue;
    auto text = part.find("text");
    if (text != part.end() && text->is_string()) out += text->get_ref<const std::string&>();
  }
  return out;
}

// An array without usable parts gives an empty string, while null, a number or an object gives
// none. The caller treats both as a reply without text.
std::optional<std::string> extract_chat_content(const nlohmann::json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (content.is_array()) return collect_text_parts(content);
  return std::nullopt;
}

// Separates three outcomes: an error when the shape is wrong, an empty optional when `choices` is
// an empty array, and otherwise the first content as raw JSON, which may itself be null. Turning
// that content into text is left to extract_chat_content.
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
    // The test is on the optional, not on the JSON in it, so a null content in the first choice
    // still counts as the first and a later choice does not replace it.
    if (!first) first = *content;
  }
  return first;
}

std::expected<CorrectionEndpoint, std::string> openrouter_correction_endpoint(const ProviderContext& ctx,
                                                                              const AppSettings& working,
                                                                              std::optional<std::string> key) {
  // Refused here, before a request is built, so a missing key is reported in its own words and not
  // as an HTTP failure.
  if (!key || is_blank(*key)) return std::unexpected(std::string("OpenRouter APIキーを設定してください。"));
  return CorrectionEndpoint{ctx.options().endpoints.openrouter_api_base,
                            working.openrouterProofreadingModel,
                            std::move(key),
                            {}};
}

std::expected<CorrectionEndpoint, std::string> compatible_correction_endpoint(const ProviderContext&,
                                                                              const AppSettings& working,
                                                                              std::optional<std::string> key) {
  // The caller appends "/chat/completions", so trailing slashes go first: a base ending in "/v1/"
  // becomes "/v1" and the path joins with a single slash.
  std::string base = working.compatibleBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto extra = parse_extra_headers(working.compatibleHeaders);
  if (!extra) return std::unexpected(extra.error());
  // The key may be none here: the request then goes out without an authorization header of its own
  // making, which suits a server that asks for no key.
  return CorrectionEndpoint{std::move(base), working.compatibleModel, std::move(key), std::move(*extra)};
}

Task<std::expected<ProofreadOutcome, TranscribeFailure>> transcribe_and_proofread(const ProviderContext& ctx,
                                                                                  ProofreadInputs inputs) {
  static constexpr ProviderMessages kMessages{"テキスト補正Providerへ接続できませんでした: {}",
                                              "テキスト補正に失敗しました（{}）: {}",
                                              "テキスト補正結果を解釈できませんでした: {}"};
  // The transcription providers' keys are read whichever one the record
  // names; the correction providers' others only once a correction is due.
  ProviderKeys keys;
  // Stores an entry whatever load_key answered, so a key id is read at most once per call, even
  // when it has no key. The read is offloaded and awaited, which keeps the captured references
  // valid until it ends.
  auto read_key = [&](std::string_view key_id) -> Task<void> {
    if (key_id.empty() || keys.contains(key_id)) co_return;
    keys.emplace(std::string(key_id), co_await ctx.offload([&] { return ctx.load_key(key_id); }));
  };
  for (const auto& provider : transcription_providers()) co_await read_key(provider.name.key_id);

  std::string transcript;
  // A blank live transcript counts as none, and the recorded file is transcribed instead.
  if (inputs.live_transcript && !is_blank(*inputs.live_transcript)) {
    transcript = *inputs.live_transcript;
  } else {
    auto transcribed = co_await transcribe_recording(ctx, inputs.settings, inputs.recording, keys);
    // Passed on unchanged, so text heard before a transcription broke off stays in the failure.
    if (!transcribed) co_return std::unexpected(transcribed.error());
    transcript = std::move(*transcribed);
  }

  // Copies `transcript` into each failure from here on. The lambda holds a reference, so the
  // transcript must not be moved away while a correction can still fail.
  auto correction_failed = [&transcript](std::string message) {
    return std::unexpected(TranscribeFailure(std::move(message), transcript));
  };
  AppSettings working =
      working_correction_settings(inputs.settings, inputs.target, inputs.mode_id, inputs.mode_by_own_shortcut);
  // Without correction the transcript is the result as it stands, and the false flag tells the
  // caller that no provider changed it.
  if (!working.proofreadingEnabled) co_return ProofreadOutcome{transcript, false};

  // Sent before the request, so the capture window can show the raw transcript while the
  // correction runs. The ordered type keeps "phase" ahead of "text".
  nlohmann::ordered_json announce;
  announce["phase"] = "proofreading";
  announce["text"] = transcript;
  (void)ctx.emitter().emit_to("capture", "capture-state", announce);

  for (const auto& provider : correction_providers()) co_await read_key(provider.name.key_id);

  // A name no entry has goes to the first entry's endpoint with the plain
  // reasoning member.
  const CorrectionProvider* named = find_correction_provider(working.proofreadingProvider);
  // The fallback needs a table with at least one entry. Key and endpoint both come from this one
  // entry, so a key is not paired with another provider's address.
  const CorrectionProvider& provider = named ? *named : correction_providers().front();
  auto endpoint = provider.endpoint(ctx, working, provider_key(keys, provider.name.key_id));
  if (!endpoint) co_return correction_failed(endpoint.error());
  std::string base = std::move(endpoint->base);
  std::string model = std::move(endpoint->model);
  std::optional<std::string> key = std::move(endpoint->key);
  HeaderMap headers = std::move(endpoint->headers);
  // Checked after the endpoint, so a missing key is reported ahead of a missing model.
  if (is_blank(model)) co_return correction_failed(std::string("テキスト補正モデルを設定してください。"));

  // Set after the endpoint's own headers were taken over, so this value replaces an entry under
  // the same name. The same holds for authorization below, but only when there is a key; otherwise
  // one given by the user stays.
  headers["content-type"] = "application/json";
  if (key && !is_blank(*key)) {
    std::string value = "Bearer " + *key;
    // Checked before the value enters the headers; a key that is refused ends the correction, not
    // the dictation.
    if (!is_safe_header_value(value)) co_return correction_failed(std::string("APIキーの形式が正しくありません。"));
    headers["authorization"] = std::move(value);
  }

  std::string user_text = transcript;
  // The clipboard text travels in the same user message, under a label that marks it as reference,
  // so the model can tell it from the words to be corrected.
  if (inputs.clipboard_context && !is_blank(*inputs.clipboard_context)) {
    user_text = fmt::format("音声認識テキスト:\n{}\n\n現在クリップボードにコピーされている文章（参考情報）:\n{}",
                            transcript, *inputs.clipboard_context);
  }
  nlohmann::json body;
  body["model"] = model;
  body["temperature"] = 0.1;
  body["messages"] = nlohmann::json::array({
      {{"role", "system"}, {"content", working.proofreadingPrompt}},
      {{"role", "user"}, {"content", user_text}},
  });
  const std::string& effort = working.proofreadingReasoningEffort;
  // "none" leaves the member out altogether. Any other value is sent in the provider's form: "low"
  // becomes {"reasoning":{"effort":"low"}} for a nested entry and "reasoning_effort":"low"
  // otherwise.
  if (effort != "none") {
    if (named && named->reasoning == ReasoningMember::Nested) {
      body["reasoning"] = {{"effort", effort}};
    } else {
      body["reasoning_effort"] = effort;
    }
  }

  HttpRequest request;
  request.method = "POST";
  request.url = base + "/chat/completions";
  for (auto& [name, value] : headers) request.headers.push_back({name, value});
  // The replace handler puts U+FFFD in place of invalid UTF-8. The default handler would throw,
  // and clipboard or transcript text could then end the call with an exception.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  auto reply = co_await ctx.offload([&]() { return success_body(ctx.make_client(), std::move(request), kMessages); });
  if (!reply) co_return correction_failed(reply.error());
  auto content = read_chat_response(*reply);
  // The reader's own error is dropped for the fixed decode text, so the message shown does not
  // depend on how the reply was malformed.
  if (!content) co_return correction_failed(kMessages.decode_failed(kDecodeBodyError));
  std::optional<std::string> text;
  if (*content) text = extract_chat_content(**content);
  // No choices, a content of another type, and blank text all end up as an empty string here and
  // share one failure, so a correction never replaces the transcript with nothing.
  std::string trimmed = text ? std::string(trim(*text)) : std::string();
  if (trimmed.empty()) co_return correction_failed(std::string("テキスト補正Providerから本文が返りませんでした。"));
  co_return ProofreadOutcome{trimmed, true};
}

}  // namespace orvane
