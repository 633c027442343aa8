#pragma once
// What the engine's downloads and searches depend on, handed in explicitly
// by the wiring code (tests hand in temporary folders, a loopback host and a
// recording emitter).
#include "engine/streamed_download.h"
#include "engine/whisper_server_location.h"
#include "platform/app_paths.h"
#include "platform/event_emitter.h"

namespace orvane {

struct SpeechEngineContext {
  const AppPaths& paths;
  EventEmitter& events;
  const StreamedDownloader& downloader;
  const ExecutableSearch& search;  // PATH for nvidia-smi and the server, the program's own path
};

}  // namespace orvane
