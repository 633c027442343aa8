#pragma once
// What the providers reach of the rest of the program: the state (for the
// local server slot), the event bridge, the task run time, the key store, the
// local speech engine, and the endpoints, each a parameter so tests can point
// the real code at loopback peers.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/task_runtime.h"
#include "net/http_client.h"
#include "platform/event_emitter.h"
#include "state/app_state.h"

namespace orvane {

template <class T>
using Task = boost::asio::awaitable<T>;

// A transcript (or corrected text) or the one message the user sees.
using TextResult = std::expected<std::string, std::string>;

// What the steps of a cancelled dictation end with; its job shows nothing.
inline constexpr std::string_view kCancelledText = "cancelled";

struct ProviderEndpoints {
  std::string openrouter_api_base = "https://openrouter.ai/api/v1";
  std::string soniox_realtime_url = "wss://stt-rt.soniox.com/transcribe-websocket";
  std::string soniox_api_base = "https://api.soniox.com";
};

// How long a WebSocket peer may keep a connection from being made or, once
// a close frame is under way, from ending. An open connection has no bound of
// its own: its user decides how long to wait for a reply.
struct WebSocketBounds {
  // Name look-up, TCP connect, TLS and the opening handshake together.
  std::chrono::milliseconds connect{30000};
  // The closing handshake after the peer's close frame or a refused frame.
  std::chrono::milliseconds closing{5000};
};

// Bounds and pauses of the repeated requests; tests shorten them.
struct ProviderTimings {
  int readiness_attempts = 600;
  std::chrono::milliseconds readiness_pause{100};
  int soniox_max_status_requests = 180;
  std::chrono::milliseconds soniox_poll_pause{1000};
  // A peer that accepts and then says nothing ends the request in an error
  // rather than holding the dictation (and a pool thread) for good. The
  // bound is on silence, not on the whole exchange: a long upload or a
  // reasoning model that takes its time still gets through. The local
  // speech server works through a long recording before its first byte.
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds stall_limit{120'000};
  std::chrono::milliseconds loopback_stall_limit{600'000};
  // A ready server answers the probe at once; a probe that hangs is retried.
  std::chrono::milliseconds readiness_probe_stall_limit{5'000};
  // A recording streamed to Soniox has its result within a second or two of
  // the end of audio; as for the live session, half a minute covers a slow
  // link without holding the dictation behind a service gone silent.
  std::chrono::milliseconds soniox_file_result_bound{30'000};
  WebSocketBounds websocket;
};

struct ProviderOptions {
  ProviderEndpoints endpoints;
  ProviderTimings timings;
  // Trust this CA bundle (HTTPS and WSS) instead of the system's; tests only.
  std::optional<std::filesystem::path> ca_file;
};

// Reads a stored API key by its id (one of kApiKeyIds).
using ApiKeyLoader = std::function<std::expected<std::string, std::string>(std::string_view provider)>;

class LocalServerEngine;

class ProviderContext {
 public:
  ProviderContext(AppState& state, EventEmitter& emitter, TaskRuntime& runtime, ApiKeyLoader keys,
                  LocalServerEngine& engine, ProviderOptions options = {})
      : state_(state),
        emitter_(emitter),
        runtime_(runtime),
        keys_(std::move(keys)),
        engine_(engine),
        options_(std::move(options)) {}

  AppState& state() const { return state_; }
  EventEmitter& emitter() const { return emitter_; }
  TaskRuntime& runtime() const { return runtime_; }
  LocalServerEngine& engine() const { return engine_; }
  const ProviderOptions& options() const { return options_; }

  // A failed read counts as no key.
  std::optional<std::string> load_key(std::string_view provider) const;

  // The same context for one dictation: its requests end when `cancel` is
  // raised, and its events go through `emitter`.
  ProviderContext for_job(EventEmitter& emitter, std::shared_ptr<const std::atomic<bool>> cancel) const {
    ProviderContext job(state_, emitter, runtime_, keys_, engine_, options_);
    job.cancel_ = std::move(cancel);
    return job;
  }
  bool cancelled() const { return cancel_ && cancel_->load(); }

  // A new client for one operation.
  HttpClient make_client() const {
    const auto& t = options_.timings;
    return HttpClient(
        HttpClient::Options{options_.ca_file, t.connect_timeout, t.stall_limit, t.loopback_stall_limit, cancel_});
  }
  HttpClient make_probe_client() const {
    const auto& t = options_.timings;
    return HttpClient(
        HttpClient::Options{options_.ca_file, t.connect_timeout, t.readiness_probe_stall_limit, std::nullopt, cancel_});
  }

  // Runs blocking work (HTTP exchanges, process starts, file reads) on the
  // blocking pool and resumes the calling coroutine with its result.
  template <class F>
  auto offload(F work) const -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    co_return co_await boost::asio::co_spawn(
        runtime_.blocking_pool(), [w = std::move(work)]() mutable -> Task<R> { co_return w(); },
        boost::asio::use_awaitable);
  }

 private:
  AppState& state_;
  EventEmitter& emitter_;
  TaskRuntime& runtime_;
  ApiKeyLoader keys_;
  LocalServerEngine& engine_;
  ProviderOptions options_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
};

// Reads a whole file; the error is the system's text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace orvane
