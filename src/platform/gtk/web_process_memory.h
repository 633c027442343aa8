#pragma once
// How the web process gives back the memory the pages' work leaves behind.
//
// The engine keeps what a dictation's cards free, and only its own critical
// release (a full collection, its caches and allocator emptied, the C heap
// trimmed) hands it back. Asked for by the engine's memory poll, that
// release ran every few seconds, woken or not by any work. Instead the shell
// asks for it once the pages have gone quiet after work, through a module
// of ours that the web process loads (web_process_extension.cpp); while
// nothing happens, nothing is asked. The engine exports that release for its
// own processes, not as part of its programming interface: where it is
// missing, or the module is, the engine's poll does the work as before.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace orvane {

// What the shell sends a page, and what the module answers.
inline constexpr const char* kReleaseMemoryMessage = "orvane-release-memory";
inline constexpr const char* kMemoryReleasedReply = "released";
// WTF::MemoryPressureHandler::singleton() and its
// releaseMemory(Critical, Synchronous), in the engine's JavaScriptCore library.
inline constexpr const char* kPressureHandlerSymbol = "_ZN3WTF21MemoryPressureHandler9singletonEv";
inline constexpr const char* kReleaseMemorySymbol =
    "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE";
// The module's folder beside the program, and its file there.
inline constexpr const char* kWebProcessFolderName = "web-process";
inline constexpr const char* kWebProcessModuleName = "liborvane-web-process.so";

// Whether the engine this process runs carries that release.
bool engine_memory_release_present();

// Whether `folder` holds the module and the engine can run it: the shell then
// asks for releases itself.
bool releases_on_request(const std::optional<std::filesystem::path>& folder);

// The web context with its memory settings: the module loaded from `folder`
// when releases_on_request(folder), else the engine's poll tuned to release.
WebKitWebContext* make_web_context(const std::optional<std::filesystem::path>& folder);

// Asks the web process for a release once the pages have been quiet for a
// moment after work, and never while `hold` says the user is at work in a
// window (the release empties the caches the page uses). Event-loop thread
// only.
class WebProcessMemory {
 public:
  struct Options {
    bool on_request = false;  // releases_on_request of the context's folder
    // The views to ask: one in each web process.
    std::function<std::vector<WebKitWebView*>()> views;
    std::function<bool()> hold;
  };

  explicit WebProcessMemory(Options options);
  ~WebProcessMemory();
  WebProcessMemory(const WebProcessMemory&) = delete;
  WebProcessMemory& operator=(const WebProcessMemory&) = delete;

  // A message to or from a page, a window shown, hidden or resized.
  void note_work();

  // For tests: the releases the web process reported, and whether nothing
  // is due or on its way (as while nothing happens).
  std::uint64_t releases() const { return releases_; }
  bool settled() const { return timer_ == 0 && in_flight_ == 0; }

 private:
  struct Reply;
  static int on_timer(void* self);
  void release();

  Options options_;
  std::int64_t last_work_us_ = 0;
  unsigned timer_ = 0;  // GLib source id, 0 when none is due
  std::uint64_t releases_ = 0;
  std::uint64_t in_flight_ = 0;
  GCancellable* cancel_ = nullptr;
};

}  // namespace orvane
