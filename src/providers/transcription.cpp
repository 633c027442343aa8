/*
 * Sends one recorded WAV file to a transcription provider and returns its text.
 * transcribe_recording picks the provider from the settings and hands it the matching key;
 * transcribe_with_openrouter is the OpenRouter request, which reads the file, wraps it as Base64
 * in a JSON body, posts it and trims the reply. The key lookup of ProviderContext and the
 * whole-file reader live here too.
 */
#include "providers/transcription.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/unicode_text.h"
#include "platform/atomic_file.h"
#include "providers/provider_http.h"

namespace orvane {

// A context without a key reader and a reader that yields nothing both give none, so a caller
// cannot tell the two apart.
std::optional<std::string> ProviderContext::load_key(std::string_view provider) const {
  if (!keys_) return std::nullopt;
  auto key = keys_(provider);
  if (!key) return std::nullopt;
  return std::move(*key);
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto bytes = read_file_contents(path);
  // The error is taken as an errno value and becomes the system's text for it, ready to be put
  // into a message.
  if (!bytes) return std::unexpected(std::error_code(bytes.error(), std::generic_category()).message());
  return std::move(*bytes);
}

Task<TranscriptResult> transcribe_recording(const ProviderContext& ctx, AppSettings settings,
                                            std::filesystem::path recording, ProviderKeys keys) {
  // Provider and key are settled before `settings` is moved into the call below, which leaves it
  // unusable here.
  const TranscriptionProvider& provider = chosen_transcription_provider(settings);
  auto key = provider_key(keys, provider.name.key_id);
  co_return co_await provider.transcribe_file(ctx, std::move(settings), std::move(recording), std::move(key));
}

std::string openrouter_transcription_body(const AppSettings& settings, std::string_view wav_bytes) {
  // Built by hand in the writer's byte order: the Base64 text can be large,
  // and a JSON tree would hold a second copy of it.
  std::string out;
  std::string data = base64_encode(wav_bytes);
  // The fixed pieces take 63 bytes, so 128 leaves 65 for the quoted language and model. Longer
  // values only cost a reallocation.
  out.reserve(data.size() + 128);
  out += R"({"input_audio":{"data":")";
  out += data;
  out += R"(","format":"wav"},"language":)";
  // Settings strings pass through the JSON writer for quoting and escaping, and invalid UTF-8 is
  // replaced instead of throwing. The Base64 text goes in raw because its alphabet has no
  // character that JSON must escape.
  out += nlohmann::json(settings.transcriptionLanguage).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += R"(,"model":)";
  out += nlohmann::json(settings.transcriptionModel).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '}';
  return out;
}

Task<TextResult> transcribe_with_openrouter(const ProviderContext& ctx, AppSettings settings,
                                            std::filesystem::path recording,
                                            std::optional<std::string> openrouter_key) {
  static constexpr ProviderMessages kMessages{"OpenRouterへ接続できませんでした: {}",
                                              "文字起こしに失敗しました（{}）: {}",
                                              "文字起こし結果を解釈できませんでした: {}"};
  // Checked first, so without a key the recording is not even read.
  if (!openrouter_key || is_blank(*openrouter_key))
    co_return std::unexpected(std::string("OpenRouter APIキーを設定してください。"));
  std::string key = *openrouter_key;
  // Reading, encoding and the request run as one offloaded step. It borrows this coroutine's
  // parameters, which live on because the step is awaited here.
  auto result = co_await ctx.offload([&ctx, &settings, &recording, &key]() -> TextResult {
    auto bytes = read_whole_file(recording);
    if (!bytes) return std::unexpected("録音を読み取れませんでした: " + bytes.error());
    HttpRequest request;
    request.method = "POST";
    request.url = ctx.options().endpoints.openrouter_api_base + "/audio/transcriptions";
    request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    request.body = openrouter_transcription_body(settings, *bytes);
    bytes->clear();
    auto body = success_body(ctx.make_client(), std::move(request), kMessages);
    if (!body) return std::unexpected(body.error());
    auto text = read_transcription_response(*body);
    if (!text) return std::unexpected(kMessages.decode_failed(kDecodeBodyError));
    std::string trimmed(trim(*text));
    // Silence gives a blank transcript, which counts as a failure, so a success holds visible
    // text.
    if (trimmed.empty()) return std::unexpected(std::string("音声から文字を検出できませんでした。"));
    return trimmed;
  });
  co_return result;
}

}  // namespace orvane
