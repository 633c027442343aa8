#pragma once
// The local speech server client: find or start the server (a child process
// on 127.0.0.1), wait until it answers, and send it the recording.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "config/app_settings.h"
#include "providers/provider_context.h"
#include "state/whisper_server_process.h"

namespace orvane {

struct LocalServerExit {
  bool ended = false;
  int wait_status = 0;  // raw waitpid status, when ended
};

// What the client needs of the local speech engine. Every call may block; the
// client runs them on the blocking pool (the lock-holding ones excepted, which
// the state lock requires to run where it is held).
class LocalServerEngine {
 public:
  virtual ~LocalServerEngine() = default;
  // A CUDA build of the server when one applies, nothing when none applies.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend(
      const AppSettings& settings) = 0;
  virtual std::expected<std::filesystem::path, std::string> locate_whisper_server(const AppSettings& settings) = 0;
  virtual std::expected<std::filesystem::path, std::string> selected_model_file(const AppSettings& settings) = 0;
  // Without waiting; an ended process is reaped.
  virtual std::expected<LocalServerExit, std::string> check_server_exit(WhisperServerProcess& server) = 0;
  // Ends the server's process group and reaps it; never fails.
  virtual void kill_server_process_tree(WhisperServerProcess& server) = 0;
};

// "exit code: 3"; a status with its top bit set in hexadecimal; a signal as "signal: 9".
std::string describe_exit_status(int wait_status);

// Starts the server by absolute path, no shell, in a process group of its own
// so the whole tree can be ended together, watched (platform/process_groups.h)
// so it is reaped the moment it ends, and bound to the life of this process:
// it is killed when the program ends in any way (after a SIGKILL of the
// program, only the server itself: what it started lives on). It gets the
// null device as its standard streams and no other descriptor. Blocking: a
// failed start is known before it returns.
std::expected<pid_t, std::string> spawn_whisper_server_process(const std::filesystem::path& exe,
                                                               const std::filesystem::path& model, std::uint16_t port);

// A running server for one transcription. A server started under speech
// engine settings that changed while it started serves the request that
// started it and no other: it is not stored (`stored` false), and the caller
// stops it once that request is over.
struct ServerForRequest {
  WhisperServerProcess server;
  bool stored = true;
};

// A running server, starting one when none runs.
Task<std::expected<ServerForRequest, std::string>> ensure_whisper_server(const ProviderContext& ctx,
                                                                         AppSettings settings);

// Starts a server and waits until it answers its readiness probe.
Task<std::expected<WhisperServerProcess, std::string>> start_whisper_server(const ProviderContext& ctx,
                                                                            AppSettings settings);

Task<TextResult> transcribe_with_whisper_server(const ProviderContext& ctx, AppSettings settings,
                                                std::filesystem::path recording);

}  // namespace orvane
