#pragma once
// The desktop's windows, their pages and the event loop, in the form this
// build has, and what only that form knows: the display and its loss, the
// native ids of our windows, the parent of the folder chooser.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_call.h"
#include "context/app_context.h"
#include "context/asset_table.h"
#include "context/command_grants.h"
#include "platform/folder_dialog.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace orvane {

class GtkShell;

struct DesktopShellOptions {
  const AssetTable* assets = nullptr;
  const CommandGrantTable* grants = nullptr;
  // Links to other origins go here instead of into a window.
  std::function<void(const std::string& uri)> open_external;
  // The folder the program runs from, where its web-process module lies.
  std::filesystem::path program_folder;
  // While one of these windows is shown its page keeps its caches.
  std::vector<std::string> keep_memory_while_shown;
  RgbaImage window_icon;
  std::string version;
  std::string product_name;
  std::string identifier;
};

class DesktopShell {
 public:
  // How the pages are drawn, through the environment: first in main,
  // before any thread starts.
  static void prepare_process();
  // The display, before any window or service that draws; false when it
  // cannot be opened.
  static bool open_display(int& argc, char**& argv, const char* program_name);

  explicit DesktopShell(DesktopShellOptions options);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  Shell& shell() const;
  // Every window hidden, its page loading.
  void create_windows(const std::vector<WindowDefinition>& definitions);
  void set_command_hook(std::function<bool(CommandCall)> hook);
  void set_close_hook(std::function<bool(const std::string&)> hook);
  // The event loop until Shell::request_exit; `on_exit` runs on the loop's
  // thread before the windows go. Returns the exit code.
  int run(const std::function<void()>& on_exit);
  // A native notice above a window's page.
  void show_notice(const std::string& label, const std::string& text);
  // The native id of one of our windows; none before it is realized.
  std::optional<std::uintptr_t> native_window(std::string_view label) const;
  // Runs `task` once, on the loop's thread, when the loop has nothing else
  // to do.
  void when_idle(std::function<void()> task);
  // Each of `signals` ends the loop with 128 + its number.
  void end_loop_on(std::initializer_list<int> signals);
  // A lost display runs `steps` once and ends the process (code 1).
  static void on_display_lost(std::function<void()> steps);

  // The form itself, for the factories beside this one.
  GtkShell& backend() const { return *shell_; }

 private:
  std::unique_ptr<GtkShell> shell_;
};

// The folder chooser, in front of the settings window.
std::unique_ptr<FolderDialog> make_folder_dialog(const DesktopShell& desktop);

}  // namespace orvane
