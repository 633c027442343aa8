#pragma once
// Temporary folders, a loopback model/release host, a recording emitter and
// a state, wired into one SpeechEngineContext.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/app_settings.h"
#include "engine/speech_engine_context.h"
#include "platform/process_groups.h"
#include "state/app_state.h"
#include "state/whisper_server_process.h"
#include "support/loopback_http.h"
#include "support/recording_emitter.h"
#include "support/temp_dir.h"

namespace orvane::testing {

// A process standing in for a running server: its own group, watched as the
// server's start watches it, ended by the stop.
inline WhisperServerProcess start_sleeper(std::uint16_t port = 8080) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  watch_process_group(pid);
  return WhisperServerProcess(pid, port);
}

// What a model host serves: the model file's magic number, then `rest`.
inline std::string model_bytes(std::string_view rest = "model") { return "lmgg" + std::string(rest); }

inline void write_executable(const std::filesystem::path& path, std::string_view script) {
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
}

struct EngineFixture {
  TempDir dir;
  AppPaths paths{dir.path() / "roaming", dir.path() / "local", dir.path() / "resources"};
  RecordingEmitter events;
  LoopbackHttpServer host;
  StreamedDownloader downloader{loopback_sources()};
  // PATH holds only this test's bin folder: no real nvidia-smi or server.
  ExecutableSearch search{std::nullopt, (dir.path() / "bin").string()};
  AppState state{default_app_settings()};

  EngineFixture() { std::filesystem::create_directories(dir.path() / "bin"); }

  DownloadSources loopback_sources() {
    DownloadSources sources;
    sources.model_base = host.url("/models/");
    sources.release_base = host.url("/releases/");
    sources.https_only = false;  // plain http on loopback
    sources.backend_archive_sha256.reset();
    // The download as a build that offers an archive makes it.
    sources.backend_archive_path = std::string(kWindowsBackendArchivePath);
    return sources;
  }
  SpeechEngineContext engine() { return {paths, events, downloader, search}; }
  std::filesystem::path app_data() const { return dir.path() / "roaming" / "app.orvane.desktop"; }
  std::filesystem::path models() const { return app_data() / "models"; }
  std::filesystem::path backend() const { return app_data() / "backends" / "windows-x64" / "cuda-12.4-windows-x64"; }
  std::filesystem::path resources() const { return dir.path() / "resources"; }

  void gpu_present() {
    write_executable(dir.path() / "bin" / "nvidia-smi",
                     "#!/bin/sh\n[ \"$1\" = --query-gpu=name,driver_version ] || exit 3\n"
                     "[ \"$2\" = --format=csv,noheader,nounits ] || exit 4\necho 'NVIDIA Test GPU, 550.54'\n");
  }
  // A plain server in the resource folder.
  void plain_server() { write_executable(resources() / "whisper" / "whisper-server", "#!/bin/sh\n"); }

  std::vector<nlohmann::ordered_json> progress() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events.named("download-progress")) out.push_back(e.payload);
    return out;
  }
};

}  // namespace orvane::testing
