// A display that goes away (a logout, the X server ending) runs the exit
// steps before the process ends, instead of GDK ending it at once. A child
// process plays the program on a private X server, which the test then ends.
#include "platform/gtk/display_loss.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/private_desktop.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The X server the desktop started: the one child of this process named Xvfb.
pid_t own_x_server() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    pid_t parent = -1;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) parent = std::stoi(line.substr(5));
    }
    if (name == "Xvfb" && parent == getpid()) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST(DisplayLoss, TheExitStepsRunWhenTheXServerGoesAway) {
  testing::PrivateDesktop desktop({.window_manager = false, .accessibility = false});
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  const pid_t x_server = own_x_server();
  ASSERT_GT(x_server, 0);
  testing::TempDir dir;
  const auto ran = dir / "exit-steps-ran";
  const auto up = dir / "up";

  pid_t program = fork();
  if (program == 0) {
    setenv("DISPLAY", desktop.display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(nullptr, nullptr)) _exit(3);
    on_display_lost([&] { std::ofstream(ran) << "ran"; });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    std::ofstream(up) << "up";
    gtk_main();
    _exit(0);
  }
  ASSERT_GT(program, 0);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(up); }, 20s, 10ms))
      << "the program never came up";
  kill(x_server, SIGKILL);
  int status = 0;
  ASSERT_TRUE(testing::eventually([&] { return waitpid(program, &status, WNOHANG) == program; }, 20s, 10ms))
      << "the program kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(std::filesystem::exists(ran)) << "the process ended without its exit steps";
}

}  // namespace
}  // namespace orvane
