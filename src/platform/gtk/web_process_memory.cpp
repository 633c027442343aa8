#include "platform/gtk/web_process_memory.h"

#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <system_error>

namespace orvane {
namespace {

// Long enough for the pages to be done (a card's last phase, its hide), short
// enough to come before the next dictation of someone who dictates in a row.
constexpr guint kQuietMs = 500;

// Only its footprint is read, and once the release is ours, rarely: each
// reading walks every mapping of the process (a tenth of a second of CPU).
constexpr double kOnRequestPollSeconds = 300;

}  // namespace

bool engine_memory_release_present() {
  // The web process runs the same JavaScriptCore library as this one.
  return dlsym(RTLD_DEFAULT, kPressureHandlerSymbol) != nullptr && dlsym(RTLD_DEFAULT, kReleaseMemorySymbol) != nullptr;
}

bool releases_on_request(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*folder / kWebProcessModuleName, ec) && engine_memory_release_present();
}

WebKitWebContext* make_web_context(const std::optional<std::filesystem::path>& folder) {
  const bool on_request = releases_on_request(folder);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  if (on_request) {
    webkit_memory_pressure_settings_set_poll_interval(pressure, kOnRequestPollSeconds);
  } else {
    // The pages are local and small, and only a critical release gives back
    // what each dictation's cards leave behind (neither the engine's own
    // scavenging nor its conservative release does): the strict share sits
    // below anything a process with our pages uses, so every poll is one.
    // With a larger share or sparser polls the process grows with every
    // dictation. Nothing is ever killed (no kill threshold).
    webkit_memory_pressure_settings_set_memory_limit(pressure, 48);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(pressure);
  // No page or resource caches worth keeping.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (on_request) webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  return context;
}

// One request in flight; it outlives the shell when the reply comes late.
struct WebProcessMemory::Reply {
  WebProcessMemory* owner;
  GCancellable* cancel;
};

WebProcessMemory::WebProcessMemory(Options options) : options_(std::move(options)), cancel_(g_cancellable_new()) {}

WebProcessMemory::~WebProcessMemory() {
  if (timer_) g_source_remove(timer_);
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
}

void WebProcessMemory::note_work() {
  if (!options_.on_request) return;
  last_work_us_ = g_get_monotonic_time();
  // One timer for a stretch of work, however busy: it looks again when it
  // fires, rather than being set anew at every message.
  if (!timer_) timer_ = g_timeout_add(kQuietMs, reinterpret_cast<GSourceFunc>(&WebProcessMemory::on_timer), this);
}

int WebProcessMemory::on_timer(void* data) {
  auto* self = static_cast<WebProcessMemory*>(data);
  const std::int64_t quiet_for_ms = (g_get_monotonic_time() - self->last_work_us_) / 1000;
  self->timer_ = 0;
  if (quiet_for_ms < kQuietMs) {
    self->timer_ = g_timeout_add(static_cast<guint>(kQuietMs - quiet_for_ms),
                                 reinterpret_cast<GSourceFunc>(&WebProcessMemory::on_timer), self);
  } else if (!(self->options_.hold && self->options_.hold())) {
    // Held: what ends the hold (the window's hide) is work of its own.
    self->release();
  }
  return G_SOURCE_REMOVE;
}

void WebProcessMemory::release() {
  if (!options_.views) return;
  for (WebKitWebView* view : options_.views()) {
    auto* reply = new Reply{this, G_CANCELLABLE(g_object_ref(cancel_))};
    ++in_flight_;
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(kReleaseMemoryMessage, nullptr), cancel_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          WebKitUserMessage* answer =
              webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (!g_cancellable_is_cancelled(r->cancel)) {
            --r->owner->in_flight_;
            // A page that is gone or being replaced misses one release.
            if (answer && std::strcmp(webkit_user_message_get_name(answer), kMemoryReleasedReply) == 0)
              ++r->owner->releases_;
          }
          if (answer) g_object_unref(answer);
          g_object_unref(r->cancel);
          delete r;
        },
        reply);
  }
}

}  // namespace orvane
