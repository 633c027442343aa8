#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/earlier_product.h"
#include "platform/folder_opener.h"
#include "platform/login_autostart.h"
#include "platform/process_environment.h"
#include "platform/single_instance.h"
#include "platform/url_opener.h"
#include "support/polling.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TempDir;

TEST(SingleInstance, ALaterLaunchHandsOverToTheFirst) {
  TempDir dir;
  std::atomic<int> launches{0};
  auto first = claim_single_instance(dir.path(), "app.orvane.desktop", [&](LaunchServed served) {
    ++launches;
    served();
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  EXPECT_FALSE(first->handed_over);

  for (int i = 0; i < 2; ++i) {
    auto second = claim_single_instance(dir.path(), "app.orvane.desktop", [](LaunchServed) { FAIL(); });
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->primary);
  }
  EXPECT_EQ(launches, 2);

  // Once the first ends, the next launch is the first again, despite the
  // socket file a crash could have left.
  first->primary.reset();
  testing::write_file(dir / "app.orvane.desktop.sock", "stale");
  auto third = claim_single_instance(dir.path(), "app.orvane.desktop", [](LaunchServed) {});
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->primary);
}

// The sockets at `path`: the listener, and each connection to it.
std::size_t sockets_at(const std::filesystem::path& path) {
  std::size_t n = 0;
  for (const auto& line : testing::lines(testing::read_file("/proc/net/unix")))
    n += line.ends_with(" " + path.string());
  return n;
}

// The later launches the first copy has not yet shown itself for, and those
// that come while it ends, are not handed to a copy on its way out: they
// wait for its end, and one of them is the next running copy.
TEST(SingleInstance, ALaunchWhileTheFirstEndsStartsOnceItHasEnded) {
  TempDir dir;
  std::mutex mutex;
  std::vector<LaunchServed> unserved;
  auto first = claim_single_instance(dir.path(), "x", [&](LaunchServed served) {
    std::lock_guard lock(mutex);
    unserved.push_back(std::move(served));
  });
  ASSERT_TRUE(first && first->primary);
  const auto launch = [&dir] {
    return std::async(std::launch::async,
                      [&dir] { return claim_single_instance(dir.path(), "x", [](LaunchServed served) { served(); }); });
  };
  const auto waiting = [&] {
    std::lock_guard lock(mutex);
    return unserved.size();
  };

  auto before_the_end = launch();  // asked to be shown, not yet served
  ASSERT_TRUE(eventually([&] { return waiting() == 1; }));
  first->primary->end_serving();
  auto during_the_end = launch();
  // Both wait for the first copy's end.
  ASSERT_TRUE(eventually([&] { return sockets_at(dir / "x.sock") == 3; }));
  first->primary.reset();

  auto a = before_the_end.get();
  auto b = during_the_end.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // One of them runs; the other was shown by it.
  EXPECT_NE(static_cast<bool>(a->primary), static_cast<bool>(b->primary));
  EXPECT_NE(a->handed_over, b->handed_over);
  EXPECT_EQ(waiting(), 1u) << "the ending copy showed itself";
  // Served late, the answer goes nowhere.
  for (auto& served : unserved) served();
}

TEST(SingleInstance, ForeignRequestsDoNothing) {
  TempDir dir;
  std::atomic<int> launches{0};
  auto first = claim_single_instance(dir.path(), "x", [&](LaunchServed) { ++launches; });
  ASSERT_TRUE(first && first->primary);
  // A client that says something else is ignored.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / "x.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(write(fd, "quit\n", 5), 5);
  char buffer[4];
  EXPECT_LE(read(fd, buffer, sizeof buffer), 0);
  close(fd);
  EXPECT_EQ(launches, 0);
}

TEST(LoginAutostart, EntryStartsTheProgramWithTheArgument) {
  TempDir dir;
  XdgLoginAutostart autostart(dir.path(), "/opt/Orvane app/orvane");
  EXPECT_FALSE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());
  EXPECT_EQ(autostart.entry_path(), dir / "autostart/app.orvane.desktop.desktop");
  const std::string text = testing::read_file(autostart.entry_path());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Orvane app/orvane\" --autostart\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart.enable());  // twice is fine
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.disable());

  XdgLoginAutostart quoted(dir.path(), "/tmp/a\"b$c%d");
  EXPECT_NE(quoted.entry_text().find("Exec=\"/tmp/a\\\"b\\$c%%d\" --autostart"), std::string::npos);
}

TEST(EarlierProduct, OnlyThisUsersCopiesAndTheirChildren) {
  const std::vector<ProcessEntry> processes = {
      {10, 1, 1000, "tarnwick", "tarnwick"},                                          // ours
      {11, 10, 1000, "WebKitWebProces", "x"},                                         // its child
      {12, 11, 1000, "helper", "helper"},                                             // grandchild
      {13, 10, 0, "root-child", "x"},                                                 // another user's process under it
      {20, 1, 1001, "tarnwick", "tarnwick"},                                          // another user's copy
      {21, 20, 1001, "child", "child"},       {30, 1, 1000, "tarnwick-helper", "x"},  // a longer name does not count
      {31, 1, 1000, "renamed", "tarnwick"},                                           // the executable's name counts
      {40, 1, 1000, "Tarnwick", "Tarnwick"},
  };
  EXPECT_EQ(processes_to_end(processes, 1000, "tarnwick"), (std::vector<pid_t>{10, 11, 12, 31}));
  EXPECT_TRUE(processes_to_end(processes, 1002, "tarnwick").empty());
}

TEST(EarlierProduct, ARunningCopyIsEnded) {
  TempDir dir;
  const auto copy = dir / "tarnwick";
  std::filesystem::copy_file("/bin/sleep", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  pid_t child = fork();
  if (child == 0) {
    execl(copy.c_str(), "tarnwick", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& p : list_processes()) {
          if (p.pid == child && p.name == "tarnwick") return true;
        }
        return false;
      },
      5s, 10ms));
  kill_earlier_product_process();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  kill_earlier_product_process();  // nothing running: no effect
}

// The browser and the file manager are the user's programs: they get the
// environment the user gave us, not the rendering variables we set for
// ourselves, whichever opener starts them.
TEST(UserPrograms, StartWithTheUsersEnvironmentNotOurs) {
  TempDir dir;
  const auto seen = dir.path() / "seen";
  const auto opener = dir.path() / "xdg-open";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nenv > '" << seen.string() << ".part'\nprintf '%s\\n' \"$1\" >> '" << seen.string()
           << ".part'\nmv '" << seen.string() << ".part' '" << seen.string() << "'\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + saved_path).c_str(), 1);
  ::setenv("ORVANE_TEST_USERS_OWN", "kept", 1);
  set_own_environment_variable("ORVANE_TEST_USERS_OWN", "replaced");
  set_own_environment_variable("ORVANE_TEST_PROGRAMS_OWN", "1");
  ASSERT_STREQ(std::getenv("ORVANE_TEST_PROGRAMS_OWN"), "1");

  struct Case {
    const char* what;
    std::function<std::expected<void, std::string>()> open;
    std::string argument;
  };
  const std::vector<Case> cases{
      {"folder", [&] { return open_folder_in_file_manager(dir.path() / "a folder"); },
       (dir.path() / "a folder").string()},
      {"browser", [] { return open_uri_in_browser("https://example.org/a b"); }, "https://example.org/a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(seen);
    ASSERT_TRUE(c.open().has_value());
    ASSERT_TRUE(orvane::testing::eventually([&] { return std::filesystem::exists(seen); }));
    const std::string text = "\n" + testing::read_file(seen);
    EXPECT_NE(text.find("\nORVANE_TEST_USERS_OWN=kept\n"), std::string::npos);
    EXPECT_EQ(text.find("ORVANE_TEST_PROGRAMS_OWN"), std::string::npos);
    EXPECT_NE(text.find("\n" + c.argument + "\n"), std::string::npos);
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace orvane
