#include "providers/local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/unicode_text.h"
#include "platform/process_environment.h"
#include "platform/process_groups.h"
#include "providers/provider_http.h"
#include "state/settings_save.h"

extern char** environ;

namespace orvane {
namespace {

using ServerResult = std::expected<WhisperServerProcess, std::string>;

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::expected<std::uint16_t, std::string> reserve_loopback_port() {
  static constexpr std::string_view kPrefix = "whisper.cppサーバーのポートを確保できませんでした: ";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(kPrefix) + errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(std::string(kPrefix) + errno_text(code));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

std::expected<pid_t, std::string> spawn_whisper_server_process(const std::filesystem::path& exe,
                                                               const std::filesystem::path& model, std::uint16_t port) {
  std::string exe_text = exe.string();
  std::string model_text = model.string();
  std::string port_text = std::to_string(port);
  std::vector<char*> argv = {exe_text.data(),
                             const_cast<char*>("-m"),
                             model_text.data(),
                             const_cast<char*>("--host"),
                             const_cast<char*>("127.0.0.1"),
                             const_cast<char*>("--port"),
                             port_text.data(),
                             nullptr};
  std::string folder = exe.parent_path().string();
  const pid_t parent = ::getpid();
  const int last_fd = descriptor_limit();

  // The child tells a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return std::unexpected(
        fmt::format("whisper.cppサーバーを起動できませんでした（実行ファイル: {}）: {}", exe_text, errno_text(errno)));
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    auto fail = [&](int code) {
      (void)!::write(report[1], &code, sizeof code);
      ::_exit(127);
    };
    // The server ends with the program however the program ends (a crash,
    // SIGKILL), not only through the exit step. A program that is already
    // gone by now would never send the signal, so the child gives up itself.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGXFSZ}) ::signal(sig, SIG_DFL);
    // The server reads nothing and reports nothing; a terminal it inherited
    // would stop it (it runs in a background process group) on any read.
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) fail(errno);
    for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null_fd, std_fd);
    if (null_fd > STDERR_FILENO) ::close(null_fd);
    // Nothing else of ours crosses the exec: the libraries' files, sockets
    // and pipes would otherwise live on in the server. Marked, not closed,
    // so the report pipe still tells a failed exec.
    close_descriptors_from(3, last_fd, true);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) fail(errno);
    ::execve(exe_text.c_str(), argv.data(), environ);
    fail(errno);
  }
  int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fmt::format("whisper.cppサーバーを起動できませんでした（実行ファイル: {}）: {}", exe_text,
                                       errno_text(fork_error)));
  }
  ::setpgid(pid, pid);  // also here, so the group exists whichever side runs first
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(fmt::format("whisper.cppサーバーを起動できませんでした（実行ファイル: {}）: {}", exe_text,
                                       errno_text(child_error)));
  }
  if (!watch_process_group(pid)) {
    return std::unexpected(fmt::format("whisper.cppサーバーを起動できませんでした（実行ファイル: {}）: {}", exe_text,
                                       "the program is ending"));
  }
  return pid;
}

namespace {

// The terminate request of a server that is given up before it was stored:
// the group is killed; its watch reaps it.
void abandon_server(pid_t pid) { signal_process_group(pid, SIGKILL); }

Task<void> pause_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

enum class Stored { Running, Replace };

}  // namespace

std::string describe_exit_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) return fmt::format("signal: {}", WTERMSIG(wait_status));
  unsigned code = WIFEXITED(wait_status) ? static_cast<unsigned>(WEXITSTATUS(wait_status))
                                         : static_cast<unsigned>(wait_status);
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

Task<ServerResult> start_whisper_server(const ProviderContext& ctx, AppSettings settings) {
  LocalServerEngine& engine = ctx.engine();
  auto started = co_await ctx.offload([&]() -> ServerResult {
    auto gpu = engine.ensure_gpu_backend(settings);
    if (!gpu) return std::unexpected(gpu.error());
    std::filesystem::path exe;
    if (*gpu) {
      exe = **gpu;
    } else {
      auto located = engine.locate_whisper_server(settings);
      if (!located) return std::unexpected(located.error());
      exe = *located;
    }
    auto model = engine.selected_model_file(settings);
    if (!model) return std::unexpected(model.error());
    auto port = reserve_loopback_port();
    if (!port) return std::unexpected(port.error());
    auto pid = spawn_whisper_server_process(exe, *model, *port);
    if (!pid) return std::unexpected(pid.error());
    WhisperServerProcess process;
    process.pid = *pid;
    process.port = *port;
    return process;
  });
  if (!started) co_return started;
  WhisperServerProcess process = *started;

  HttpClient client = ctx.make_probe_client();
  HttpRequest probe;
  probe.url = fmt::format("http://127.0.0.1:{}/", process.port);
  const auto& timings = ctx.options().timings;
  for (int attempt = 0; attempt < timings.readiness_attempts; ++attempt) {
    if (ctx.cancelled()) {
      abandon_server(process.pid);
      co_return std::unexpected(std::string(kCancelledText));
    }
    auto exited = co_await ctx.offload([&] { return engine.check_server_exit(process); });
    if (!exited) {
      abandon_server(process.pid);
      co_return std::unexpected(exited.error());
    }
    if (exited->ended) {
      co_return std::unexpected(
          fmt::format("whisper.cppサーバーが起動直後に終了しました: {}", describe_exit_status(exited->wait_status)));
    }
    auto reply = co_await ctx.offload([&] { return client.perform(probe); });
    // Any reply, whatever its status, means the server is listening.
    if (reply || reply.error().status != 0) co_return process;
    co_await pause_for(timings.readiness_pause);
  }
  abandon_server(process.pid);
  co_return std::unexpected(
      std::string("whisper.cppサーバーの準備がタイムアウトしました。モデルまたはDLLを確認してください。"));
}

Task<std::expected<ServerForRequest, std::string>> ensure_whisper_server(const ProviderContext& ctx,
                                                                         AppSettings settings) {
  LocalServerEngine& engine = ctx.engine();
  // Steps under the state lock run on the blocking pool: an exit check or a
  // stop may wait, and no network thread should.
  auto stored = co_await ctx.offload([&]() -> std::expected<std::optional<WhisperServerProcess>, std::string> {
    auto guard = ctx.state().lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    if (!guard->whisper_server) return std::optional<WhisperServerProcess>();
    auto exited = engine.check_server_exit(*guard->whisper_server);
    if (!exited) return std::unexpected(exited.error());
    if (exited->ended) {
      guard->whisper_server.reset();
      return std::optional<WhisperServerProcess>();
    }
    return guard->whisper_server;
  });
  if (!stored) co_return std::unexpected(stored.error());
  if (*stored) co_return ServerForRequest{**stored};

  auto started = co_await start_whisper_server(ctx, settings);
  if (!started) co_return std::unexpected(started.error());
  WhisperServerProcess fresh = *started;

  co_return co_await ctx.offload([&]() -> std::expected<ServerForRequest, std::string> {
    auto guard = ctx.state().lock();
    if (guard.poisoned()) {
      guard.unlock();
      engine.kill_server_process_tree(fresh);
      return std::unexpected(std::string(kPoisonedStateText));
    }
    // The settings changed while it started: a save that stopped the stored
    // server could not reach this one, which runs the old model or program.
    if (speech_engine_settings_changed(settings, guard->current_settings)) return ServerForRequest{fresh, false};
    if (!guard->whisper_server) {
      guard->whisper_server = fresh;
      return ServerForRequest{fresh};
    }
    // Another transcription stored a server while this one was starting.
    auto exited = engine.check_server_exit(*guard->whisper_server);
    if (!exited) {
      engine.kill_server_process_tree(fresh);
      return std::unexpected(exited.error());
    }
    if (exited->ended) {
      engine.kill_server_process_tree(*guard->whisper_server);
      guard->whisper_server = fresh;
      return ServerForRequest{fresh};
    }
    engine.kill_server_process_tree(fresh);
    return ServerForRequest{*guard->whisper_server};
  });
}

namespace {

// True when the stored server is still the child we were given and alive, so
// its port cannot have passed to another process.
std::expected<bool, std::string> still_ours(const ProviderContext& ctx, const WhisperServerProcess& server) {
  auto guard = ctx.state().lock();
  if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
  if (!guard->whisper_server || guard->whisper_server->pid != server.pid) return false;
  auto exited = ctx.engine().check_server_exit(*guard->whisper_server);
  if (!exited) return std::unexpected(exited.error());
  if (exited->ended) {
    guard->whisper_server.reset();
    return false;
  }
  return true;
}

Task<void> stop_if_unstored(const ProviderContext& ctx, ServerForRequest& server) {
  if (server.stored) co_return;
  co_await ctx.offload([&] {
    ctx.engine().kill_server_process_tree(server.server);
    return true;
  });
}

}  // namespace

Task<TextResult> transcribe_with_whisper_server(const ProviderContext& ctx, AppSettings settings,
                                                std::filesystem::path recording) {
  static constexpr ProviderMessages kMessages{"whisper.cppへ接続できませんでした: {}",
                                              "whisper.cppで文字起こしに失敗しました（{}）: {}",
                                              "whisper.cppの結果を解釈できませんでした: {}",
                                              "whisper.cppで文字起こしに失敗しました: {}"};
  auto server = co_await ensure_whisper_server(ctx, settings);
  if (!server) co_return std::unexpected(server.error());

  auto bytes = co_await ctx.offload([&] { return read_whole_file(recording); });
  if (!bytes) {
    co_await stop_if_unstored(ctx, *server);
    co_return std::unexpected("録音を読み取れませんでした: " + bytes.error());
  }

  // The server may have ended since it was checked; one fresh start then.
  // One that was not stored is this request's alone: nobody else stops it.
  for (int round = 0; server->stored; ++round) {
    auto ours = co_await ctx.offload([&] { return still_ours(ctx, server->server); });
    if (!ours) co_return std::unexpected(ours.error());
    if (*ours) break;
    if (round == 1)
      co_return std::unexpected(std::string("whisper.cppサーバーの状態を確認できませんでした: ") +
                                "the server ended before the request");
    server = co_await ensure_whisper_server(ctx, settings);
    if (!server) co_return std::unexpected(server.error());
  }

  std::string language(trim(settings.transcriptionLanguage));
  if (language.empty()) language = "auto";
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/inference", server->server.port);
  request.multipart = {
      MultipartPart{"file", std::move(*bytes), std::nullopt, "recording.wav", "audio/wav"},
      MultipartPart{"response_format", "json", std::nullopt, std::nullopt, std::nullopt},
      MultipartPart{"temperature", "0.0", std::nullopt, std::nullopt, std::nullopt},
      MultipartPart{"no_speech_thold", "0.6", std::nullopt, std::nullopt, std::nullopt},
      MultipartPart{"language", language, std::nullopt, std::nullopt, std::nullopt},
  };
  auto transcript = co_await ctx.offload([&]() -> TextResult {
    auto body = success_body(ctx.make_client(), std::move(request), kMessages);
    if (!body) return std::unexpected(body.error());
    auto text = read_transcription_response(*body);
    if (!text) return std::unexpected(kMessages.decode_failed(kDecodeBodyError));
    std::string trimmed(trim(*text));
    if (trimmed.empty()) return std::unexpected(std::string("whisper.cppが音声から文字を検出できませんでした。"));
    return trimmed;
  });
  co_await stop_if_unstored(ctx, *server);
  co_return transcript;
}

}  // namespace orvane
