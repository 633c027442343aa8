// Prints the accessibility tree of one process as the accessibility bus
// shows it to a screen reader: a JSON array of its nodes in document order,
// each with its role, name and text. A program of its own, as the process
// it reads answers on its own main loop.
//
//   atspi-tree PID
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

AtspiAccessible* find_app(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) found = app;
    else g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: atspi-tree PID\n");
    return 2;
  }
  if (atspi_init() > 1) return 1;
  AtspiAccessible* app = find_app(static_cast<pid_t>(std::atoi(argv[1])));
  if (!app) {
    std::fprintf(stderr, "no such application on the accessibility bus\n");
    return 1;
  }
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  std::vector<std::pair<AtspiAccessible*, int>> todo = {{app, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    nlohmann::ordered_json entry = {{"depth", depth},
                                    {"role", take(atspi_accessible_get_role_name(node, nullptr))},
                                    {"name", take(atspi_accessible_get_name(node, nullptr))}};
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      entry["text"] = take(atspi_text_get_text(text, 0, -1, nullptr));
      g_object_unref(text);
    }
    nodes.push_back(std::move(entry));
    const gint count = depth > 60 ? 0 : atspi_accessible_get_child_count(node, nullptr);
    for (gint i = count - 1; i >= 0; --i) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr))
        todo.push_back({child, depth + 1});
    }
    g_object_unref(node);
  }
  std::fputs(nodes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str(), stdout);
  return 0;
}
