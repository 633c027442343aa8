#pragma once
// What every provider test needs: the real run time, state and context,
// keys from a table, events recorded, and a local engine that runs real
// child processes (the speech engine's own is joined in later).
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/task_runtime.h"
#include "config/app_settings.h"
#include "fakes/fake_provider_server.h"
#include "platform/process_groups.h"
#include "providers/local_server.h"
#include "providers/provider_context.h"
#include "providers/soniox_realtime.h"
#include "state/app_state.h"
#include "support/recording_emitter.h"
#include "support/temp_dir.h"

namespace orvane::testing {

// An outcome as the user sees it: the transcript or the failure's message.
inline TextResult message_only(TranscriptResult r) {
  if (r) return std::move(*r);
  return std::unexpected(std::move(r.error().message));
}
inline std::optional<TextResult> message_only(std::optional<TranscriptResult> r) {
  if (!r) return std::nullopt;
  return message_only(std::move(*r));
}

class ChildProcessEngine : public LocalServerEngine {
 public:
  std::filesystem::path executable;
  std::filesystem::path model;
  std::optional<std::string> locate_error;

  std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend(const AppSettings&) override {
    return std::optional<std::filesystem::path>();
  }
  std::expected<std::filesystem::path, std::string> locate_whisper_server(const AppSettings&) override {
    if (locate_error) return std::unexpected(*locate_error);
    return executable;
  }
  std::expected<std::filesystem::path, std::string> selected_model_file(const AppSettings&) override { return model; }

  // Called after every exit check that found the server running.
  std::function<void(const WhisperServerProcess&)> after_running_check;

  std::expected<LocalServerExit, std::string> check_server_exit(WhisperServerProcess& server) override {
    auto result = check(server);
    if (result && !result->ended && after_running_check) after_running_check(server);
    return result;
  }

  // As the engine asks: the start watches every server's group.
  std::expected<LocalServerExit, std::string> check(WhisperServerProcess& server) {
    const GroupLeaderState state = process_group_state(server.pid);
    if (state.kind == GroupLeaderState::Unknown)
      return std::unexpected(std::string("whisper.cppサーバーの状態を確認できませんでした: ") + std::strerror(ECHILD));
    return LocalServerExit{state.kind == GroupLeaderState::Ended, state.wait_status};
  }

  void kill_server_process_tree(WhisperServerProcess& server) override {
    signal_process_group(server.pid, SIGTERM);
    if (wait_process_group(server.pid, std::chrono::seconds(2)).kind != GroupLeaderState::Running) return;
    signal_process_group(server.pid, SIGKILL);
    wait_process_group(server.pid, std::chrono::seconds(10));
  }
};

struct ProviderHarness {
  explicit ProviderHarness(ProviderOptions options = {})
      : state(default_app_settings()), ctx(make(std::move(options))) {}
  ~ProviderHarness() {
    // Stop any server a test left running.
    auto guard = state.lock();
    if (!guard.poisoned() && guard->whisper_server) engine.kill_server_process_tree(*guard->whisper_server);
  }

  ProviderContext make(ProviderOptions options) {
    return ProviderContext(
        state, emitter, runtime,
        [this](std::string_view id) -> std::expected<std::string, std::string> {
          std::lock_guard lock(keys_mutex);
          key_reads.emplace_back(id);
          auto it = keys.find(std::string(id));
          if (it == keys.end()) return std::unexpected(std::string("no key"));
          return it->second;
        },
        engine, std::move(options));
  }

  template <class T>
  // The bound only ends a task that hangs: under the sanitizers on a loaded
  // machine one large reply's case alone took over two minutes.
  T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(600)) {
    auto future = boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the provider task did not finish";
      std::abort();
    }
    return future.get();
  }

  static ProviderOptions options_for(const fakes::FakeProviderServer& fake) {
    ProviderOptions o;
    o.endpoints.openrouter_api_base = fake.http_url("/api/v1");
    o.endpoints.soniox_api_base = fake.http_url();
    o.endpoints.soniox_realtime_url = fake.ws_url();
    return o;
  }

  AppState state;
  RecordingEmitter emitter;
  ChildProcessEngine engine;
  std::mutex keys_mutex;
  std::map<std::string, std::string> keys;
  std::vector<std::string> key_reads;
  ProviderContext ctx;  // holds a reference to the run time below
  // Last, so its threads are joined before anything they use goes away.
  TaskRuntime runtime{2, 4};
};

// A 16-bit PCM WAV file of the given shape with a little tone in it.
inline std::string make_wav(std::uint32_t rate, std::uint16_t channels, double seconds) {
  std::uint32_t frames = static_cast<std::uint32_t>(rate * seconds);
  std::string data;
  data.resize(static_cast<std::size_t>(frames) * channels * 2);
  for (std::uint32_t i = 0; i < frames * channels; ++i) {
    auto v = static_cast<std::int16_t>(((i / channels) % 64) * 200 - 6400);
    data[2 * i] = static_cast<char>(v & 0xFF);
    data[2 * i + 1] = static_cast<char>((static_cast<std::uint16_t>(v) >> 8) & 0xFF);
  }
  auto u32 = [](std::uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
  };
  auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  std::string h = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
                  u16(channels) + u32(rate) + u32(rate * channels * 2) + u16(channels * 2) + u16(16) + "data" +
                  u32(static_cast<std::uint32_t>(data.size()));
  return h + data;
}

// One short live Soniox session with `options`: its transcript, or its message.
inline std::string live_session_text(ProviderOptions options) {
  ProviderHarness h{std::move(options)};
  RealtimeSessionInputs in;
  in.api_key = "k";
  in.model = "stt-rt-v5";
  in.sample_rate = 16000;
  in.channels = 1;
  auto session = start_soniox_realtime_session(h.ctx, in);
  session.audio.send({0.5f, -0.5f});
  session.audio.end();
  auto result = h.run(session.result->receive());
  if (!result) return "no result";
  return result->has_value() ? **result : result->error().message;
}

}  // namespace orvane::testing
