/*
 * Puts one GtkShell, which holds the windows and runs the event loop, behind an interface free of
 * GTK types, and adds the GLib and X11 pieces around it. The order of calls is prepare_process,
 * open_display, then the constructor and the window calls, and run last. Idle tasks and signal
 * exits are handed to GLib as heap objects, which the destroy callback of their source frees.
 */
#include "compose/desktop_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/gtk/display_loss.h"
#include "platform/gtk/folder_dialog_gtk.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/web_process_memory.h"
#include "platform/gtk/x11_window_id.h"

namespace orvane {

void DesktopShell::prepare_process() { GtkShell::prepare_process_environment(); }

bool DesktopShell::open_display(int& argc, char**& argv, const char* program_name) {
  // gtk_init_check returns false without a display, where gtk_init would end the process. It also
  // removes the options it handled from argc and argv.
  if (!gtk_init_check(&argc, &argv)) return false;
  g_set_prgname(program_name);
  return true;
}

DesktopShell::DesktopShell(DesktopShellOptions options)
    : shell_(std::make_unique<GtkShell>(GtkShellOptions{
          .assets = options.assets,
          .grants = options.grants,
          .open_external = std::move(options.open_external),
          .share_web_process = true,
          .web_process_folder = options.program_folder / kWebProcessFolderName,
          .keep_memory_while_shown = std::move(options.keep_memory_while_shown),
          .window_icon = options.window_icon,
          .version = std::move(options.version),
          .product_name = std::move(options.product_name),
          .identifier = std::move(options.identifier),
      })) {}

// Defined here because the header only forward-declares GtkShell, and unique_ptr needs the
// complete type to delete it.
DesktopShell::~DesktopShell() = default;

Shell& DesktopShell::shell() const { return *shell_; }

void DesktopShell::create_windows(const std::vector<WindowDefinition>& definitions) {
  shell_->create_windows(definitions);
}

void DesktopShell::set_command_hook(std::function<bool(CommandCall)> hook) {
  shell_->set_command_hook(std::move(hook));
}

void DesktopShell::set_close_hook(std::function<bool(const std::string&)> hook) {
  shell_->set_close_hook(std::move(hook));
}

int DesktopShell::run(const std::function<void()>& on_exit) { return shell_->run(on_exit); }

void DesktopShell::show_notice(const std::string& label, const std::string& text) { shell_->show_notice(label, text); }

std::optional<std::uintptr_t> DesktopShell::native_window(std::string_view label) const {
  return x11_window_id(shell_->gtk_window(label));
}

void DesktopShell::when_idle(std::function<void()> task) {
  // The task moves to the heap because the idle source outlives this call. G_SOURCE_REMOVE limits
  // it to one run, after which GLib calls the deleter.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void DesktopShell::end_loop_on(std::initializer_list<int> signals) {
  // One is allocated for each signal. The shell pointer is not owned, so the shell must still
  // exist when the signal is handled.
  struct SignalExit {
    GtkShell* shell;
    int signal;
  };
  for (int signal : signals) {
    // GLib dispatches this callback from the main loop, not inside the signal handler, so it may
    // call ordinary code.
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer p) -> gboolean {
          auto* exit = static_cast<SignalExit*>(p);
          // SIGTERM is 15, for example, so it ends the loop with exit code 143.
          exit->shell->request_exit(128 + exit->signal);
          return G_SOURCE_REMOVE;
        },
        new SignalExit{shell_.get(), signal}, [](gpointer p) { delete static_cast<SignalExit*>(p); });
  }
}

// The namespace must be spelled out: an unqualified call would find this member itself and
// recurse.
void DesktopShell::on_display_lost(std::function<void()> steps) { orvane::on_display_lost(std::move(steps)); }

std::unique_ptr<FolderDialog> make_folder_dialog(const DesktopShell& desktop) {
  // Captures the backend by reference and looks the window up at each call, so the dialog must not
  // ask for its parent after the desktop shell is gone.
  return std::make_unique<GtkFolderDialog>([&shell = desktop.backend()] { return shell.gtk_window("settings"); });
}

}  // namespace orvane
