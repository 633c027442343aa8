#include "providers/soniox_realtime.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "base/unicode_text.h"
#include "providers/provider_http.h"
#include "providers/websocket_client.h"

namespace orvane {

namespace asio = boost::asio;
using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

namespace detail {

struct LiveAudioChannel {
  std::mutex mutex;
  std::deque<std::optional<std::vector<float>>> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
  bool ended = false;  // the capture side has ended the audio: the recording is over
  std::shared_ptr<Doorbell> doorbell;

  void ring() { doorbell->try_send(boost::system::error_code()); }
};

struct LiveResultChannel {
  explicit LiveResultChannel(const asio::any_io_executor& ex) : channel(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, TranscriptResult)> channel;
};

}  // namespace detail

// ---- the capture side's ends

LiveAudioSender::LiveAudioSender(std::shared_ptr<detail::LiveAudioChannel> channel) : channel_(std::move(channel)) {
  if (channel_) {
    std::lock_guard lock(channel_->mutex);
    ++channel_->senders;
  }
}
LiveAudioSender::LiveAudioSender(const LiveAudioSender& other) : LiveAudioSender(other.channel_) {}
LiveAudioSender& LiveAudioSender::operator=(const LiveAudioSender& other) {
  if (this != &other) {
    LiveAudioSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}
LiveAudioSender::LiveAudioSender(LiveAudioSender&& other) noexcept : channel_(std::move(other.channel_)) {}
LiveAudioSender& LiveAudioSender::operator=(LiveAudioSender&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}
LiveAudioSender::~LiveAudioSender() { release(); }

void LiveAudioSender::release() {
  if (!channel_) return;
  bool last;
  {
    std::lock_guard lock(channel_->mutex);
    last = --channel_->senders == 0;
    if (last) channel_->ended = true;
  }
  if (last) channel_->ring();
  channel_.reset();
}

void LiveAudioSender::send(std::vector<float> chunk) const {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return;
    channel_->items.emplace_back(std::move(chunk));
  }
  channel_->ring();
}

void LiveAudioSender::end() const {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->ended = true;
    if (channel_->receiver_gone) return;
    channel_->items.emplace_back(std::nullopt);
  }
  channel_->ring();
}

bool LiveAudioSender::closed() const {
  if (!channel_) return true;
  std::lock_guard lock(channel_->mutex);
  return channel_->receiver_gone;
}

LiveResultReceiver::LiveResultReceiver(std::shared_ptr<detail::LiveResultChannel> channel)
    : channel_(std::move(channel)) {}

asio::awaitable<std::optional<TranscriptResult>> LiveResultReceiver::receive() {
  boost::system::error_code ec;
  TranscriptResult value = co_await channel_->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return value;
}

// ---- shared pieces of the protocol

std::string encode_pcm16le(std::span<const float> samples) {
  std::string out;
  out.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float x = samples[i];
    std::int16_t v = 0;
    if (!std::isnan(x)) {
      double clamped = std::fmin(std::fmax(static_cast<double>(x), -1.0), 1.0) * 32767.0;
      clamped = std::fmin(std::fmax(clamped, -32768.0), 32767.0);
      v = static_cast<std::int16_t>(clamped);  // truncates toward zero
    }
    auto u = static_cast<std::uint16_t>(v);
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

std::string apply_end_marker(std::string_view text, std::string_view end_marker) {
  static constexpr std::string_view kMarker = "<end>";
  std::string_view replacement = end_marker == "remove" ? "" : "\n";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(kMarker, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + kMarker.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool soniox_streams_live(const AppSettings& settings) { return settings.sonioxMode == "realtime"; }

RealtimeSessionInputs realtime_inputs_from_settings(const AppSettings& settings, std::optional<std::string> api_key,
                                                    std::uint32_t sample_rate, std::uint16_t channels) {
  RealtimeSessionInputs inputs;
  inputs.api_key = std::move(api_key);
  inputs.model = std::string(trim(settings.sonioxModel));
  if (inputs.model.empty()) inputs.model = "stt-rt-v5";
  inputs.language = std::string(trim(settings.transcriptionLanguage));
  inputs.end_marker = settings.sonioxEndMarker;
  inputs.sample_rate = sample_rate;
  inputs.channels = channels;
  return inputs;
}

namespace {

std::string compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Tokens {
  std::string final_text;
  std::string partial_text;
};

struct Reply {
  std::optional<std::string> error;  // "code: message" of an error_code reply
  bool finished = false;
};

// One reply: an error_code stops everything else; otherwise the partial text
// is replaced by this reply's non-final tokens.
std::expected<Reply, std::string> read_reply(std::string_view text, Tokens& tokens) {
  auto parsed = parse_json_nesting_limited(text);
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& j = *parsed;
  Reply reply;
  if (j.is_object()) {
    if (auto code = j.find("error_code"); code != j.end()) {
      auto message = j.find("error_message");
      std::string message_text = (message != j.end() && message->is_string()) ? message->get<std::string>()
                                                                              : "不明なエラー";
      reply.error = compact(*code) + ": " + message_text;
      return reply;
    }
  }
  tokens.partial_text.clear();
  if (!j.is_object()) return reply;
  if (auto list = j.find("tokens"); list != j.end() && list->is_array()) {
    for (const auto& token : *list) {
      if (!token.is_object()) continue;
      auto t = token.find("text");
      if (t == token.end() || !t->is_string()) continue;
      auto is_final = token.find("is_final");
      bool final_token = is_final != token.end() && is_final->is_boolean() && is_final->get<bool>();
      (final_token ? tokens.final_text : tokens.partial_text) += t->get_ref<const std::string&>();
    }
  }
  if (auto f = j.find("finished"); f != j.end() && f->is_boolean() && f->get<bool>()) reply.finished = true;
  return reply;
}

// The text of a data frame, or the failure of a binary frame that is not UTF-8.
std::expected<std::string, std::string> frame_text(WebSocketFrame frame) {
  if (frame.binary && !is_valid_utf8(frame.data))
    return std::unexpected(std::string("Sonioxの結果がUTF-8ではありません。"));
  return std::move(frame.data);
}

TextResult finish_transcript(const Tokens& tokens, std::string_view end_marker) {
  std::string text(trim(apply_end_marker(tokens.final_text + tokens.partial_text, end_marker)));
  if (text.empty()) return std::unexpected(std::string("Sonioxが音声から文字を検出できませんでした。"));
  return text;
}

// A failure once replies have come keeps the text they carried, which the
// user said all the same.
std::unexpected<TranscribeFailure> failed_with_text(std::string message, const Tokens& tokens,
                                                    std::string_view end_marker) {
  std::optional<std::string> heard;
  if (auto text = finish_transcript(tokens, end_marker)) heard = std::move(*text);
  return std::unexpected(TranscribeFailure(std::move(message), std::move(heard)));
}

constexpr std::string_view kNoKey = "Soniox APIキーを設定してください。";
constexpr std::string_view kConnectFailed = "SonioxリアルタイムAPIへ接続できませんでした: ";
constexpr std::string_view kConfigFailed = "Sonioxの設定を送信できませんでした: ";
constexpr std::string_view kAudioFailed = "Sonioxへ音声を送信できませんでした: ";
constexpr std::string_view kEndFailed = "Sonioxの終了通知を送信できませんでした: ";
constexpr std::string_view kReceiveFailed = "Sonioxから結果を受信できませんでした: ";
constexpr std::string_view kNotJson = "Sonioxのリアルタイム結果を解釈できませんでした: ";
constexpr std::string_view kServiceFailed = "Sonioxのリアルタイム文字起こしに失敗しました: ";
constexpr std::string_view kCancelled = "Sonioxリアルタイムセッションは中止されました。";

std::string with_cause(std::string_view prefix, std::string_view cause) {
  return std::string(prefix) + std::string(cause);
}

using Received = std::expected<std::optional<WebSocketFrame>, std::string>;

// The text a live session has heard, kept for its capture side.
struct HeardText {
  std::mutex mutex;
  std::optional<std::string> text;
};

// The state one live session shares between its loop and its reader.
struct LiveSession {
  LiveSession(const ProviderContext& c, const asio::strand<asio::any_io_executor>& s)
      : ctx(c), strand(s), doorbell(std::make_shared<Doorbell>(s, 1)) {}
  const ProviderContext& ctx;
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<Doorbell> doorbell;
  std::deque<Received> replies;               // touched on the strand only
  std::shared_ptr<WebSocketConnection> conn;  // likewise
  std::atomic<bool> cancelled{false};
  std::shared_ptr<HeardText> heard = std::make_shared<HeardText>();

  void ring() { doorbell->try_send(boost::system::error_code()); }
  void note_heard(const Tokens& tokens, std::string_view end_marker) {
    auto text = finish_transcript(tokens, end_marker);
    std::lock_guard lock(heard->mutex);
    heard->text = text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
  }
};

// Any thread. The connection is dropped on the session's strand, which ends
// a pending read or write; the loop then sees the flag and ends.
void cancel_live_session(const std::weak_ptr<LiveSession>& weak) {
  auto session = weak.lock();
  if (!session || session->cancelled.exchange(true)) return;
  asio::post(session->strand, [session] {
    if (session->conn) session->conn->drop();
    session->ring();
  });
}

// The one reader: reads until the stream ends or fails, handing every event
// to the loop. Its read is never cancelled while the session runs.
asio::awaitable<void> read_frames(std::shared_ptr<LiveSession> session, std::shared_ptr<WebSocketConnection> conn) {
  while (true) {
    Received r = co_await conn->receive();
    bool last = !r || !*r;
    session->replies.push_back(std::move(r));
    session->doorbell->try_send(boost::system::error_code());
    if (last) break;
  }
}

enum class AudioEvent { None, Chunk, End };

// The connection of a live session, configured for its audio.
asio::awaitable<std::expected<std::shared_ptr<WebSocketConnection>, std::string>> open_live_connection(
    LiveSession& session, const RealtimeSessionInputs& inputs) {
  if (!inputs.api_key || is_blank(*inputs.api_key)) co_return std::unexpected(std::string(kNoKey));
  const auto& options = session.ctx.options();
  auto connected = co_await WebSocketConnection::connect(session.strand, options.endpoints.soniox_realtime_url,
                                                         options.ca_file, options.timings.websocket);
  if (!connected) co_return std::unexpected(with_cause(kConnectFailed, connected.error()));
  session.conn = *connected;
  if (session.cancelled) co_return std::unexpected(std::string(kCancelled));
  const std::shared_ptr<WebSocketConnection> conn = session.conn;
  if (auto sent = co_await conn->send(false, live_config_frame(inputs)); !sent) {
    co_return std::unexpected(with_cause(kConfigFailed, sent.error()));
  }
  co_return conn;
}

// The loop of a live session once it is configured: the capture side's audio
// goes out and the reader's replies come in, one at a time on the strand.
struct LiveExchange {
  LiveExchange(std::shared_ptr<LiveSession> s, const RealtimeSessionInputs& in,
               std::shared_ptr<detail::LiveAudioChannel> a, std::shared_ptr<WebSocketConnection> c)
      : session(std::move(s)), inputs(in), audio(std::move(a)), conn(std::move(c)), give_up(session->strand) {}

  std::shared_ptr<LiveSession> session;
  const RealtimeSessionInputs& inputs;
  std::shared_ptr<detail::LiveAudioChannel> audio;
  const std::shared_ptr<WebSocketConnection> conn;
  Tokens tokens;
  std::string last_shown;
  bool audio_closed = false;
  bool prefer_audio = true;
  // A send that failed: the service may have closed the connection while
  // audio was still flowing (then the text so far is the result) or the
  // connection broke (then the reader's error is the cause). The reader
  // tells which; one that tells nothing within the closing bound is ended,
  // and the send's failure stands.
  std::optional<std::string> send_failure;
  std::shared_ptr<bool> gave_up = std::make_shared<bool>(false);
  asio::steady_timer give_up;

  asio::awaitable<TranscriptResult> run() {
    while (true) {
      if (session->cancelled) co_return std::unexpected(std::string(kCancelled));
      std::optional<std::vector<float>> chunk;
      AudioEvent audio_event = AudioEvent::None;
      bool reply_ready = !session->replies.empty();
      if (!audio_closed && !send_failure && (prefer_audio || !reply_ready)) audio_event = take_audio(chunk);
      prefer_audio = !prefer_audio;

      if (audio_event == AudioEvent::Chunk) {
        co_await send_chunk(*chunk);
      } else if (audio_event == AudioEvent::End) {
        co_await end_audio();
      } else if (reply_ready) {
        if (auto outcome = take_reply()) co_return std::move(*outcome);
      } else {
        boost::system::error_code ignored;
        co_await session->doorbell->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
      }
    }
  }

  // Takes one audio item while audio is open.
  AudioEvent take_audio(std::optional<std::vector<float>>& chunk) {
    std::lock_guard lock(audio->mutex);
    if (!audio->items.empty()) {
      chunk = std::move(audio->items.front());
      audio->items.pop_front();
      return chunk ? AudioEvent::Chunk : AudioEvent::End;
    }
    return audio->senders == 0 ? AudioEvent::End : AudioEvent::None;
  }

  asio::awaitable<void> send_chunk(std::span<const float> chunk) {
    std::string bytes = encode_pcm16le(chunk);
    if (bytes.empty()) co_return;
    if (auto sent = co_await conn->send(true, std::move(bytes)); !sent)
      stop_sending(with_cause(kAudioFailed, sent.error()));
  }

  asio::awaitable<void> end_audio() {
    if (auto sent = co_await conn->send(false, std::string()); !sent) {
      stop_sending(with_cause(kEndFailed, sent.error()));
      co_return;
    }
    audio_closed = true;
    // Nothing queued or sent later is read.
    std::lock_guard lock(audio->mutex);
    audio->receiver_gone = true;
    audio->items.clear();
  }

  void stop_sending(std::string message) {
    send_failure = std::move(message);
    give_up.expires_after(session->ctx.options().timings.websocket.closing);
    give_up.async_wait([session = session, gave_up = gave_up](const boost::system::error_code& ec) {
      if (ec || !session->conn) return;
      *gave_up = true;
      session->conn->drop();
    });
  }

  // The session's outcome when the next reply ends it.
  std::optional<TranscriptResult> take_reply() {
    Received r = std::move(session->replies.front());
    session->replies.pop_front();
    auto failed = [&](std::string message) { return failed_with_text(std::move(message), tokens, inputs.end_marker); };
    if (!r) return failed(*gave_up ? *send_failure : with_cause(kReceiveFailed, r.error()));
    if (!*r) return finish_transcript(tokens, inputs.end_marker);
    auto text = frame_text(std::move(**r));
    if (!text) return failed(text.error());
    auto reply = read_reply(*text, tokens);
    if (!reply) return failed(with_cause(kNotJson, reply.error()));
    if (reply->error) return failed(with_cause(kServiceFailed, *reply->error));
    session->note_heard(tokens, inputs.end_marker);
    show_live_text();
    if (reply->finished) return finish_transcript(tokens, inputs.end_marker);
    return std::nullopt;
  }

  void show_live_text() {
    std::string live = apply_end_marker(tokens.final_text + tokens.partial_text, inputs.end_marker);
    // Once the recording has stopped the overlay has moved on to
    // transcribing, even while queued audio still drains; a late reply must
    // not turn it back to recording.
    if (audio_closed || recording_over() || live.empty() || live == last_shown) return;
    last_shown = live;
    nlohmann::ordered_json payload;
    payload["phase"] = "recording";
    payload["text"] = live;
    (void)session->ctx.emitter().emit_to("capture", "capture-state", payload);
  }

  bool recording_over() {
    std::lock_guard lock(audio->mutex);
    return audio->ended || audio->senders == 0;
  }
};

asio::awaitable<TranscriptResult> live_session_body(std::shared_ptr<LiveSession> session, RealtimeSessionInputs inputs,
                                                    std::shared_ptr<detail::LiveAudioChannel> audio) {
  auto conn = co_await open_live_connection(*session, inputs);
  if (!conn) co_return std::unexpected(conn.error());
  asio::co_spawn(session->strand, read_frames(session, *conn), asio::detached);
  LiveExchange exchange(session, inputs, std::move(audio), std::move(*conn));
  co_return co_await exchange.run();
}

asio::awaitable<void> run_soniox_realtime_session(std::shared_ptr<LiveSession> session, RealtimeSessionInputs inputs,
                                                  std::shared_ptr<detail::LiveAudioChannel> audio,
                                                  std::shared_ptr<detail::LiveResultChannel> result) {
  // Closing the result channel if this frame is torn down unfinished tells the
  // receiver that no result will come.
  struct CloseOnExit {
    std::shared_ptr<detail::LiveResultChannel> result;
    bool sent = false;
    ~CloseOnExit() {
      if (!sent) result->channel.close();  // closing would also drop a buffered value
    }
  } close_on_exit{result};
  TranscriptResult outcome = co_await live_session_body(session, std::move(inputs), audio);
  {
    std::lock_guard lock(audio->mutex);
    audio->receiver_gone = true;
    audio->items.clear();
  }
  if (session->conn) session->conn->drop();
  session->conn.reset();
  close_on_exit.sent = result->channel.try_send(boost::system::error_code(), std::move(outcome));
}

}  // namespace

std::string live_config_frame(const RealtimeSessionInputs& inputs) {
  nlohmann::json config;
  config["api_key"] = inputs.api_key.value_or("");
  config["audio_format"] = "pcm_s16le";
  config["enable_endpoint_detection"] = true;
  if (!inputs.language.empty()) config["language_hints"] = nlohmann::json::array({inputs.language});
  config["model"] = inputs.model;
  config["num_channels"] = inputs.channels == 0 ? 1 : inputs.channels;
  config["sample_rate"] = inputs.sample_rate;
  return compact(config);
}

std::string file_config_frame(const AppSettings& settings, std::string_view api_key) {
  nlohmann::json config;
  config["api_key"] = std::string(api_key);
  config["audio_format"] = "auto";
  config["enable_endpoint_detection"] = true;
  std::string language(trim(settings.transcriptionLanguage));
  if (!language.empty()) config["language_hints"] = nlohmann::json::array({language});
  std::string model(trim(settings.sonioxModel));
  config["model"] = model.empty() ? "stt-rt-v5" : model;
  return compact(config);
}

SonioxRealtimeSession start_soniox_realtime_session(const ProviderContext& ctx, RealtimeSessionInputs inputs) {
  auto strand = asio::make_strand(ctx.runtime().executor());
  auto session = std::make_shared<LiveSession>(ctx, strand);
  auto audio = std::make_shared<detail::LiveAudioChannel>();
  audio->doorbell = session->doorbell;
  auto result = std::make_shared<detail::LiveResultChannel>(ctx.runtime().executor());
  SonioxRealtimeSession ends{LiveAudioSender(audio), LiveResultReceiver(result),
                             [weak = std::weak_ptr<LiveSession>(session)] { cancel_live_session(weak); },
                             [heard = session->heard] {
                               std::lock_guard lock(heard->mutex);
                               return heard->text;
                             }};
  asio::co_spawn(strand, run_soniox_realtime_session(session, std::move(inputs), audio, result), asio::detached);
  return ends;
}

// ---- streaming a recorded file

std::optional<std::uint32_t> wav_byte_rate(std::string_view wav) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return std::nullopt;
  std::size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    std::string_view id = wav.substr(pos, 4);
    std::uint32_t size = u32(pos + 4);
    if (id == "fmt ") {
      if (size < 16 || pos + 8 + 16 > wav.size()) return std::nullopt;
      std::uint32_t rate = u32(pos + 8 + 8);
      if (rate == 0) return std::nullopt;
      return rate;
    }
    pos += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  return std::nullopt;
}

std::chrono::microseconds soniox_slice_pause(std::string_view wav) {
  std::uint32_t rate = wav_byte_rate(wav).value_or(32000);
  return std::chrono::microseconds(static_cast<std::int64_t>(kSonioxSliceBytes) * 1000000 / rate);
}

namespace {

// What the reading, the sender and the watch of one file exchange share;
// touched on the exchange's strand only.
struct FileExchange {
  std::weak_ptr<WebSocketConnection> conn;
  bool over = false;          // the exchange has its outcome: the watch ends
  bool cancelled = false;     // the dictation was given up
  bool timed_out = false;     // no result within the bound after the end of audio
  bool send_stalled = false;  // a slice the service did not take within the bound
  std::optional<std::chrono::steady_clock::time_point> audio_ended;
  std::optional<std::chrono::steady_clock::time_point> slice_sending_since;
};

// The job's cancel flag is a flag, not a notification: it is looked at as
// often as the job looks at it while it waits.
constexpr std::chrono::milliseconds kCancelCheckPeriod{100};

// Ends the exchange's connection when the dictation is given up, when the
// service has stopped taking audio (a slice still unsent after `bound`), or
// when it has not finished within `bound` of the end of audio; the reading
// and the sender then see their operations fail and look at the flags.
// `ctx` is the caller's, alive until the exchange is over.
asio::awaitable<void> watch_file_exchange(std::shared_ptr<FileExchange> x, const ProviderContext& ctx,
                                          std::chrono::milliseconds bound) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    timer.expires_after(kCancelCheckPeriod);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (x->over) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (ctx.cancelled()) {
      x->cancelled = true;
    } else if (x->slice_sending_since && now - *x->slice_sending_since >= bound) {
      x->send_stalled = true;
    } else if (x->audio_ended && now - *x->audio_ended >= bound) {
      x->timed_out = true;
    } else {
      continue;
    }
    if (auto conn = x->conn.lock()) conn->drop();
    co_return;
  }
}

std::string bound_text(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

// Sends the file in slices at its own byte rate, then the empty end frame.
// A slice that a service no longer reading leaves unsent for `bound` fails.
asio::awaitable<std::optional<std::string>> send_audio_file_chunks(std::shared_ptr<WebSocketConnection> conn,
                                                                   std::string bytes, std::shared_ptr<FileExchange> x,
                                                                   std::chrono::milliseconds bound) {
  auto pause = soniox_slice_pause(bytes);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t n = std::min(kSonioxSliceBytes, bytes.size() - pos);
    x->slice_sending_since = std::chrono::steady_clock::now();
    auto sent = co_await conn->send(true, bytes.substr(pos, n));
    x->slice_sending_since.reset();
    if (!sent) {
      if (x->send_stalled) co_return with_cause(kAudioFailed, "the service took no audio for " + bound_text(bound));
      co_return with_cause(kAudioFailed, sent.error());
    }
    pos += n;
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
    if (x->cancelled) co_return std::string(kCancelledText);
  }
  // The wait for the result starts with the end of the audio, also when the
  // end frame itself cannot get through to a peer that no longer reads.
  x->audio_ended = std::chrono::steady_clock::now();
  if (auto sent = co_await conn->send(false, std::string()); !sent) co_return with_cause(kEndFailed, sent.error());
  co_return std::nullopt;
}

// The sender's outcome, handed back when it has run to its end (or not).
struct SenderOutcome {
  explicit SenderOutcome(const asio::any_io_executor& ex) : done(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<std::string>, std::string)> done;
};

std::string failure_text(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::shared_ptr<SenderOutcome> start_sending_file(const asio::strand<asio::any_io_executor>& strand,
                                                  std::shared_ptr<WebSocketConnection> conn, std::string bytes,
                                                  std::shared_ptr<FileExchange> x, std::chrono::milliseconds bound) {
  auto outcome = std::make_shared<SenderOutcome>(strand);
  asio::co_spawn(strand, send_audio_file_chunks(std::move(conn), std::move(bytes), std::move(x), bound),
                 [outcome](const std::exception_ptr& failure, std::optional<std::string> message) {
                   outcome->done.try_send(boost::system::error_code(), std::move(message), failure_text(failure));
                 });
  return outcome;
}

// The connection for one file, configured for it.
Task<std::expected<std::shared_ptr<WebSocketConnection>, std::string>> open_file_connection(
    const ProviderContext& ctx, const AppSettings& settings, std::string_view key,
    const asio::strand<asio::any_io_executor>& strand) {
  if (ctx.cancelled()) co_return std::unexpected(std::string(kCancelledText));
  auto connected = co_await WebSocketConnection::connect(strand, ctx.options().endpoints.soniox_realtime_url,
                                                         ctx.options().ca_file, ctx.options().timings.websocket);
  if (!connected) co_return std::unexpected(with_cause(kConnectFailed, connected.error()));
  std::shared_ptr<WebSocketConnection> conn = *connected;
  if (ctx.cancelled()) co_return std::unexpected(std::string(kCancelledText));
  if (auto sent = co_await conn->send(false, file_config_frame(settings, key)); !sent) {
    co_return std::unexpected(with_cause(kConfigFailed, sent.error()));
  }
  co_return conn;
}

// The replies to one file and what the exchange makes of them; a failure
// keeps the text they carried.
struct FileReplies {
  FileReplies(std::shared_ptr<FileExchange> exchange, std::string marker, std::chrono::milliseconds result_bound)
      : x(std::move(exchange)), end_marker(std::move(marker)), bound(result_bound) {}

  std::shared_ptr<FileExchange> x;
  std::string end_marker;
  std::chrono::milliseconds bound;
  Tokens tokens;
  std::optional<std::string> service_error;

  std::unexpected<TranscribeFailure> failed(std::string message) const {
    return failed_with_text(std::move(message), tokens, end_marker);
  }
  static std::unexpected<TranscribeFailure> given_up() {
    return std::unexpected(TranscribeFailure(std::string(kCancelledText)));
  }

  // Reads until the replies end; the exchange's outcome when the reading
  // alone settles it.
  Task<std::optional<TranscriptResult>> read(WebSocketConnection& conn) {
    while (true) {
      Received r = co_await conn.receive();
      if (x->cancelled) co_return given_up();
      if (x->send_stalled) co_return std::nullopt;  // the sender's failure is the outcome
      if (x->timed_out) {
        co_return failed(with_cause(kReceiveFailed,
                                    "no result from the service within " + bound_text(bound) + " of the end of audio"));
      }
      if (!r) co_return failed(with_cause(kReceiveFailed, r.error()));
      if (!*r) co_return std::nullopt;
      auto text = frame_text(std::move(**r));
      if (!text) co_return failed(text.error());
      auto reply = read_reply(*text, tokens);
      if (!reply) co_return failed(with_cause(kNotJson, reply.error()));
      if (reply->error) {
        service_error = reply->error;
        co_return std::nullopt;
      }
      if (reply->finished) co_return std::nullopt;
    }
  }

  // The outcome once the sender has told its own.
  Task<TranscriptResult> settle(SenderOutcome& sender) const {
    auto [ec, message, broken] = co_await sender.done.async_receive(asio::as_tuple(asio::use_awaitable));
    if (x->cancelled) co_return given_up();
    if (ec) co_return failed("Sonioxへの音声送信が中断されました: " + ec.message());
    if (!broken.empty()) co_return failed("Sonioxへの音声送信が中断されました: " + broken);
    if (message) co_return failed(*message);
    if (service_error) co_return failed(with_cause(kServiceFailed, *service_error));
    co_return finish_transcript(tokens, end_marker);
  }
};

Task<TranscriptResult> stream_file(const ProviderContext& ctx, AppSettings settings, std::string key, std::string bytes,
                                   asio::strand<asio::any_io_executor> strand) {
  auto connected = co_await open_file_connection(ctx, settings, key, strand);
  if (!connected) co_return std::unexpected(connected.error());
  std::shared_ptr<WebSocketConnection> conn = std::move(*connected);
  auto x = std::make_shared<FileExchange>();
  x->conn = conn;
  // Every way out of the exchange ends the watch, which then no longer
  // reaches `ctx`.
  struct EndWatch {
    std::shared_ptr<FileExchange> x;
    ~EndWatch() { x->over = true; }
  } end_watch{x};
  const auto bound = ctx.options().timings.soniox_file_result_bound;
  asio::co_spawn(strand, watch_file_exchange(x, ctx, bound), asio::detached);
  auto sender = start_sending_file(strand, conn, std::move(bytes), x, bound);

  FileReplies replies(x, settings.sonioxEndMarker, bound);
  if (auto outcome = co_await replies.read(*conn)) co_return std::move(*outcome);
  conn.reset();  // the reading half is released; the sender keeps its own
  co_return co_await replies.settle(*sender);
}

}  // namespace

Task<TranscriptResult> transcribe_file_with_soniox_realtime(const ProviderContext& ctx, AppSettings settings,
                                                            std::filesystem::path recording,
                                                            std::optional<std::string> soniox_key) {
  if (!soniox_key || is_blank(*soniox_key)) co_return std::unexpected(std::string(kNoKey));
  auto bytes = co_await ctx.offload([&] { return read_whole_file(recording); });
  if (!bytes) co_return std::unexpected("録音を読み取れませんでした: " + bytes.error());

  auto strand = asio::make_strand(ctx.runtime().executor());
  // The exchange runs on its own strand; this coroutine waits for its result.
  co_return co_await asio::co_spawn(strand,
                                    stream_file(ctx, std::move(settings), *soniox_key, std::move(*bytes), strand),
                                    asio::use_awaitable);
}

}  // namespace orvane
