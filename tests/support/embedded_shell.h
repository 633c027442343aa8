#pragma once
// The shell's options for the front end compiled into the program, with the
// context's command grants and icon: how tests and benchmarks open the real
// pages without the rest of the program.
#include "context/app_context.h"
#include "platform/gtk/gtk_shell.h"

namespace orvane::testing {

// `context` must outlive the shell (the options point at its grants).
inline GtkShellOptions embedded_shell_options(const AppContext& context) {
  GtkShellOptions options;
  options.assets = context.assets;
  options.grants = &context.grants;
  options.window_icon = context.default_icon;
  options.version = context.version_text;
  options.product_name = context.product_name;
  options.identifier = context.identifier;
  return options;
}

}  // namespace orvane::testing
