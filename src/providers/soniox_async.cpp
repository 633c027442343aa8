/*
 * Transcribes a finished recording through Soniox's file service. The entry point reads the file,
 * uploads it, creates a transcription, polls until it is complete, fetches the text and then
 * deletes what was made on the service. AsyncJob carries the client and the ids from step to step,
 * and each step depends on an id stored by an earlier one, so their order is fixed. Every HTTP
 * call runs through offload while the coroutine waits, and each step ends in success or a finished
 * message that stops the steps after it.
 */
#include "providers/soniox_async.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/unicode_text.h"
#include "providers/provider_http.h"
#include "providers/soniox_realtime.h"

namespace orvane {
namespace {

// Writes JSON without line breaks. The replace handler turns invalid UTF-8 in a string into
// U+FFFD, where the default handler would throw.
std::string compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The JSON of a 2xx reply, or the operation's finished message.
std::expected<nlohmann::json, std::string> exchange_json(const HttpClient& client, const HttpRequest& request,
                                                         const ProviderMessages& messages) {
  auto body = success_body(client, request, messages);
  if (!body) return std::unexpected(body.error());
  auto parsed = parse_json_nesting_limited(*body);
  // The parser's own message is dropped here; the user sees the operation's decode text with the
  // fixed cause.
  if (!parsed) return std::unexpected(messages.decode_failed(kDecodeBodyError));
  return std::move(*parsed);
}

// A reply that is no object, has no id, or has an empty or non-string id gives none, so callers
// have a single case to report.
std::optional<std::string> non_empty_id(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto id = reply.find("id");
  if (id == reply.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  return id->get<std::string>();
}

// An id as one path segment: only unreserved bytes stay, so a slash, "?",
// "#" or "%" in it cannot reach another resource; a segment of dots alone
// is encoded too, or it would climb the path.
std::string path_segment(std::string_view id) {
  // Bytes that are not kept become a percent sign and two hex digits: a/b gives a%2Fb, since the
  // slash is 0x2F. The id .. gives %2E%2E, while v1.2 keeps its dot.
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool dots_only = id.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  // The unsigned type matters for the table lookup: a byte above 0x7F would be negative as a
  // signed char and index outside kHex.
  for (unsigned char c : id) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '~' || (c == '.' && !dots_only);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

// Joins the texts in order with nothing between them, so Hel and lo give Hello. Entries that are
// no objects or lack a string text are skipped, and anything but an array gives an empty string.
std::string join_token_texts(const nlohmann::json& tokens) {
  std::string out;
  if (!tokens.is_array()) return out;
  for (const auto& token : tokens) {
    if (!token.is_object()) continue;
    auto text = token.find("text");
    if (text != token.end() && text->is_string()) out += text->get_ref<const std::string&>();
  }
  return out;
}

std::string soniox_creation_body(const AppSettings& settings, std::string_view file_id) {
  nlohmann::json body;
  body["file_id"] = std::string(file_id);
  std::string language(trim(settings.transcriptionLanguage));
  // A blank language leaves the member out altogether instead of sending an empty hint. The
  // setting ja with blanks around it is sent as ["ja"].
  if (!language.empty()) body["language_hints"] = nlohmann::json::array({language});
  std::string model(trim(settings.sonioxModel));
  body["model"] = model.empty() ? "stt-async-v5" : model;
  return compact(body);
}

namespace {

// In each of these sets the order is connect, status, decode, and the status text takes two
// values. silent stays empty, so a peer that falls silent is reported with the connect text.
constexpr ProviderMessages kUpload{"Sonioxへ録音をアップロードできませんでした: {}",
                                   "Sonioxへのアップロードに失敗しました（{}）: {}",
                                   "Sonioxのアップロード結果を解釈できませんでした: {}"};
constexpr ProviderMessages kCreate{"Sonioxの文字起こしを開始できませんでした: {}",
                                   "Sonioxの文字起こし開始に失敗しました（{}）: {}",
                                   "Sonioxの文字起こし結果を解釈できませんでした: {}"};
constexpr ProviderMessages kStatus{"Sonioxの処理状況を確認できませんでした: {}",
                                   "Sonioxの処理状況を取得できませんでした（{}）: {}",
                                   "Sonioxの処理状況を解釈できませんでした: {}"};
constexpr ProviderMessages kTranscript{"Sonioxの文字起こし本文を取得できませんでした: {}",
                                       "Sonioxの文字起こし本文取得に失敗しました（{}）: {}",
                                       "Sonioxの文字起こし本文を解釈できませんでした: {}"};

using Step = std::expected<void, std::string>;

// What the steps of one recording's job share with the service.
struct AsyncJob {
  AsyncJob(const ProviderContext& c, const AppSettings& s, const std::string& key)
      : ctx(c),
        settings(s),
        client(c.make_client()),
        base(c.options().endpoints.soniox_api_base),
        auth{"Authorization", "Bearer " + key} {}

  // Both references must outlive the job; settings refers to the parameter held in the frame of
  // transcribe_with_soniox_async.
  const ProviderContext& ctx;
  const AppSettings& settings;
  const HttpClient client;
  const std::string base;
  const HttpHeader auth;
  // Empty until upload_recording succeeds; the creation body and the file's deletion rely on it.
  std::string file_id;
  // Set by create_transcription. While it is none there is no transcription to poll or delete.
  std::optional<std::string> transcription_id;

  // The path is appended to base as it stands, so it has to begin with a slash. Each request
  // starts with the authorization header alone.
  HttpRequest request(std::string method, const std::string& path) const {
    HttpRequest r;
    r.method = std::move(method);
    r.url = base + path;
    r.headers = {auth};
    return r;
  }
  // Dereferences the id, so it may be called only once transcription_id is set.
  std::string transcription_path() const { return "/v1/transcriptions/" + path_segment(*transcription_id); }
};

Task<Step> upload_recording(AsyncJob& job, std::string bytes) {
  HttpRequest upload = job.request("POST", "/v1/files");
  upload.multipart = {MultipartPart{"file", std::move(bytes), std::nullopt, "recording.wav", "audio/wav"}};
  // The lambda captures locals by reference; that holds because the coroutine stays suspended,
  // with its frame intact, until the offloaded work is done.
  auto uploaded = co_await job.ctx.offload([&] { return exchange_json(job.client, upload, kUpload); });
  // Drops the recording's bytes once the exchange is over, on failure too.
  upload.multipart.clear();
  if (!uploaded) co_return std::unexpected(uploaded.error());
  auto file_id = non_empty_id(*uploaded);
  if (!file_id) co_return std::unexpected(std::string("SonioxからファイルIDを取得できませんでした。"));
  job.file_id = std::move(*file_id);
  co_return Step();
}

Task<Step> create_transcription(AsyncJob& job) {
  HttpRequest create = job.request("POST", "/v1/transcriptions");
  create.headers.push_back({"Content-Type", "application/json"});
  create.body = soniox_creation_body(job.settings, job.file_id);
  auto created = co_await job.ctx.offload([&] { return exchange_json(job.client, create, kCreate); });
  if (!created) co_return std::unexpected(created.error());
  // Stored in the job before it is checked: a reply without a usable id leaves it none, and the
  // cleanup then deletes only the file.
  job.transcription_id = non_empty_id(*created);
  if (!job.transcription_id) co_return std::unexpected(std::string("Sonioxから文字起こしIDを取得できませんでした。"));
  co_return Step();
}

// Whether a status reply says the transcription is complete; its failure
// when it says the service failed.
std::expected<bool, std::string> transcription_completed(const nlohmann::json& reply) {
  if (!reply.is_object()) return false;
  auto state = reply.find("status");
  if (state == reply.end() || !state->is_string()) return false;
  const auto& s = state->get_ref<const std::string&>();
  if (s == "error") {
    auto message = reply.find("error_message");
    std::string text = (message != reply.end() && message->is_string()) ? message->get<std::string>() : "不明なエラー";
    return std::unexpected("Sonioxの文字起こしに失敗しました: " + text);
  }
  return s == "completed";
}

// Sends the first status request at once and pauses after each unfinished one. With a limit of 3
// there are three requests, each followed by a pause, and then the timeout message. A failed
// request ends the wait without a retry.
Task<Step> wait_for_completion(const AsyncJob& job) {
  const auto& timings = job.ctx.options().timings;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  HttpRequest status = job.request("GET", job.transcription_path());
  for (int made = 0;;) {
    // Tested before sending, so a limit of 0 times out without any request.
    if (made == timings.soniox_max_status_requests)
      co_return std::unexpected(std::string("Sonioxの文字起こしがタイムアウトしました。"));
    ++made;
    auto reply = co_await job.ctx.offload([&] { return exchange_json(job.client, status, kStatus); });
    if (!reply) co_return std::unexpected(reply.error());
    auto completed = transcription_completed(*reply);
    if (!completed) co_return std::unexpected(completed.error());
    if (*completed) co_return Step();
    timer.expires_after(timings.soniox_poll_pause);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // Checked right after the pause, so a cancel during it sends no further status request.
    if (job.ctx.cancelled()) co_return std::unexpected(std::string(kCancelledText));
  }
}

// Tokens take precedence over text: an array there decides the result even when it is empty, and
// text is read only when there is no such array.
std::string transcript_text(const nlohmann::json& transcript) {
  if (!transcript.is_object()) return {};
  auto tokens = transcript.find("tokens");
  auto text = transcript.find("text");
  if (tokens != transcript.end() && tokens->is_array()) return join_token_texts(*tokens);
  if (text != transcript.end() && text->is_string()) return text->get<std::string>();
  return {};
}

Task<TextResult> fetch_transcript(const AsyncJob& job) {
  HttpRequest fetch = job.request("GET", job.transcription_path() + "/transcript");
  auto transcript = co_await job.ctx.offload([&] { return exchange_json(job.client, fetch, kTranscript); });
  if (!transcript) co_return std::unexpected(transcript.error());
  std::string raw = transcript_text(*transcript);
  // Trimmed again after the end marker is applied, so a result of nothing but white space is
  // reported as no speech found.
  std::string formed(trim(apply_end_marker(trim(raw), job.settings.sonioxEndMarker)));
  if (formed.empty()) co_return std::unexpected(std::string("Sonioxが音声から文字を検出できませんでした。"));
  co_return formed;
}

// Runs the steps that need the uploaded file and passes on the first failure. It deletes nothing
// itself; the caller does that for every outcome.
Task<TextResult> transcribe_uploaded(AsyncJob& job) {
  if (auto created = co_await create_transcription(job); !created) co_return std::unexpected(created.error());
  if (auto completed = co_await wait_for_completion(job); !completed) co_return std::unexpected(completed.error());
  co_return co_await fetch_transcript(job);
}

// Nothing of the user's stays with the service: the transcription goes
// whenever its id is known, on failure too, then the file. Outcomes of the
// deletions do not change the result. A given-up dictation is cleaned up
// as well, so the deletions have a client the job's cancel does not reach;
// the bounds on a silent peer end them, and the user, who gave up, does
// not wait for them.
Task<void> delete_what_the_job_made(const AsyncJob& job) {
  const auto& bounds = job.ctx.options().timings;
  const HttpClient cleanup(HttpClient::Options{job.ctx.options().ca_file, bounds.connect_timeout, bounds.stall_limit,
                                               std::nullopt, nullptr});
  co_await job.ctx.offload([&] {
    // The transcription's reply is ignored, so the file's deletion is tried even when this one
    // fails.
    if (job.transcription_id) (void)cleanup.perform(job.request("DELETE", job.transcription_path()));
    (void)cleanup.perform(job.request("DELETE", "/v1/files/" + path_segment(job.file_id)));
    return 0;
  });
}

}  // namespace

Task<TextResult> transcribe_with_soniox_async(const ProviderContext& ctx, AppSettings settings,
                                              std::filesystem::path recording, std::optional<std::string> soniox_key) {
  // Tested before the recording is read, and the key is dereferenced below on the strength of it.
  if (!soniox_key || is_blank(*soniox_key))
    co_return std::unexpected(std::string("Soniox APIキーを設定してください。"));
  auto bytes = co_await ctx.offload([&] { return read_whole_file(recording); });
  if (!bytes) co_return std::unexpected("録音を読み取れませんでした: " + bytes.error());

  AsyncJob job(ctx, settings, *soniox_key);
  // Returns without cleanup, because without a file id there is nothing a deletion could name.
  if (auto uploaded = co_await upload_recording(job, std::move(*bytes)); !uploaded)
    co_return std::unexpected(uploaded.error());
  // The outcome is kept, not returned at once, so that the deletions below run after a failure as
  // well as after a success.
  TextResult outcome = co_await transcribe_uploaded(job);
  // A request the cancel cut off failed for that reason alone.
  if (!outcome && ctx.cancelled()) outcome = std::unexpected(std::string(kCancelledText));
  // Awaited while job is still in this frame, since the deletions read its ids, base and
  // authorization header.
  co_await delete_what_the_job_made(job);
  co_return outcome;
}

}  // namespace orvane
