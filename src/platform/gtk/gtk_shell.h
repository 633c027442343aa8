#pragma once
// The desktop shell over GTK 3 and WebKitGTK 4.1: the labelled windows with
// their web views, the orvane:// scheme served from the asset table, and the
// WebKit side of the pages' bridge (context/web_bridge.h holds the rest).
//
// Construct, create the windows and run on the thread that called
// gtk_init (the event-loop thread); the Shell operations may be called from
// any thread.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command/command_call.h"
#include "context/app_context.h"
#include "context/asset_table.h"
#include "context/command_grants.h"
#include "context/web_bridge.h"
#include "platform/gtk/web_process_memory.h"
#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace orvane {

struct GtkShellOptions {
  const AssetTable* assets = nullptr;
  const CommandGrantTable* grants = nullptr;
  // Links to other origins go here instead of into a window.
  std::function<void(const std::string& uri)> open_external;
  // Capture and drag-token views share the settings view's web process.
  bool share_web_process = true;
  // Where the web process finds our module (web_process_memory.h); without
  // it the engine's memory poll keeps the web process small.
  std::optional<std::filesystem::path> web_process_folder;
  // While one of these windows is shown the web process keeps its caches:
  // the user is at work in its page.
  std::vector<std::string> keep_memory_while_shown;
  RgbaImage window_icon;
  // What the pages are told about the program. No defaults: these are the
  // context's (AppContext), whose version the build reads from package.json.
  std::string version;
  std::string product_name;
  std::string identifier;
};

class GtkShell : public Shell {
 public:
  // Settles how the web engine draws, through the variables it reads; call
  // first in main, before any thread starts (setenv is not thread-safe).
  // Pages are drawn without GL compositing: on X11 without a compositing
  // manager a transparent window's GL-composited page never reaches the
  // screen, and each shown window would keep its GL layers (some hundred MiB
  // in the web process) long after it hides. The user's own setting wins.
  // With compositing off this process also keeps the GL driver out. None of
  // it reaches the programs opened for the user.
  static void prepare_process_environment();

  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates every window hidden and starts loading its page.
  void create_windows(const std::vector<WindowDefinition>& definitions);

  // The application's commands: true when handled (the reply is then owned
  // by the hook), false for a name it does not know.
  void set_command_hook(std::function<bool(CommandCall)> hook) { command_hook_ = std::move(hook); }
  // A window's close request: true lets the window go (it is hidden; the
  // windows live until exit), false keeps it as the hook left it.
  void set_close_hook(std::function<bool(const std::string&)> hook) { close_hook_ = std::move(hook); }

  // Runs the event loop until request_exit; `on_exit` runs on the event-loop
  // thread before the windows go. Returns the exit code.
  int run(const std::function<void()>& on_exit);

  // A native notice above the page (for a failure the page cannot show).
  void show_notice(const std::string& label, const std::string& text);
  std::optional<std::string> notice_text(const std::string& label) const;

  // --- Shell
  bool has_window(std::string_view label) const override;
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  std::expected<void, std::string> show_window_unseen(std::string_view label) override;
  std::expected<void, std::string> reveal_window(std::string_view label, std::function<void()> on_screen) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  std::expected<void, std::string> set_window_focusable(std::string_view label, bool focusable) override;
  std::expected<void, std::string> set_window_size(std::string_view label, double width, double height) override;
  std::expected<void, std::string> set_window_position(std::string_view label, std::int32_t x, std::int32_t y) override;
  std::expected<std::optional<MonitorInfo>, std::string> window_monitor(std::string_view label) override;
  bool is_window_visible(std::string_view label) const override;
  void run_on_main(std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void request_exit(int code) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;

  // --- The toolkit's own objects, for what works on them directly (the
  // folder picker's parent, the native drag, the window ids) and for tests.
  GtkWidget* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  // Whether the window's page has finished loading. Tests and benchmarks
  // wait on it before they drive a page.
  bool page_loaded(std::string_view label) const;
  // How many of the page's event subscriptions the bridge holds: the overlay's
  // tests check that a card's page listens before its window is shown.
  std::size_t listener_count(std::string_view label) const { return bridge_.listener_count(label); }
  // The releases asked of the web process, for the tests that check when
  // they are asked for.
  const WebProcessMemory& web_process_memory() const { return *memory_; }

  struct Window;  // one labelled window; defined in the source

 private:
  friend struct ShellCallbacks;
  Window* find(std::string_view label) const;
  void post(std::function<void()> op);
  void drain();
  void drain_requests();
  void refresh_monitors();
  std::expected<void, std::string> emit(std::optional<std::string> target, std::string_view event,
                                        const nlohmann::ordered_json& payload, bool target_only = false);
  void deliver(const EventDelivery& delivery);
  void handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);
  bool handle_window_command(const CommandCall& call);

  GtkShellOptions options_;
  WebBridge bridge_;  // event-loop thread only
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  std::unique_ptr<WebProcessMemory> memory_;  // event-loop thread only

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;  // window requests and event deliveries
  std::deque<std::function<void()>> tasks_;  // run_on_main
  bool drain_scheduled_ = false;
  bool draining_ = false;

  mutable std::mutex geometry_mutex_;  // monitors and window geometry records
  std::vector<MonitorInfo> monitors_;  // physical pixels

  std::function<bool(CommandCall)> command_hook_;
  std::function<bool(const std::string&)> close_hook_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exiting_{false};
  void* main_loop_ = nullptr;  // GMainLoop
};

}  // namespace orvane
