// The module the web process loads from the folder the shell names: it runs
// the engine's critical release when the shell asks (web_process_memory.h).
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/gtk/web_process_memory.h"

namespace {

using Singleton = void* (*)();
// Critical and Synchronous are the engine's enum classes over bool.
using ReleaseMemory = void (*)(void* handler, bool critical, bool synchronous);

struct EngineRelease {
  Singleton handler = nullptr;
  ReleaseMemory release = nullptr;
};

const EngineRelease& engine_release() {
  static const EngineRelease found{
      reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, orvane::kPressureHandlerSymbol)),
      reinterpret_cast<ReleaseMemory>(dlsym(RTLD_DEFAULT, orvane::kReleaseMemorySymbol)),
  };
  return found;
}

// On the web process's main thread, where the engine's pages live: the
// collection, the caches and the allocators at once, as a poll would.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), orvane::kReleaseMemoryMessage) != 0) return FALSE;
  const EngineRelease& engine = engine_release();
  const bool ran = engine.handler && engine.release;
  if (ran) engine.release(engine.handler(), true, true);
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(ran ? orvane::kMemoryReleasedReply : "unavailable", nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(&on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
}
