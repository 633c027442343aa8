// The programs we start get their standard streams and nothing else of ours:
// a library's file, socket or pipe left open across the exec would live on
// in the speech server, the browser or the restarted program (and a copy of
// our output would keep its reader waiting after we end).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/folder_opener.h"
#include "platform/url_opener.h"
#include "providers/local_server.h"
#include "services/updater.h"
#include "support/polling.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::TempDir;
using Descriptors = std::map<int, std::string>;

const std::filesystem::path kLister = DESCRIPTOR_LISTER;

// What libraries leave behind in a running program: a file and both ends of
// a pipe, none of them marked close-on-exec.
class LeakyDescriptors {
 public:
  LeakyDescriptors() {
    file_ = ::open("/dev/urandom", O_RDONLY);
    if (::pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
  }
  ~LeakyDescriptors() {
    for (int fd : {file_, pipe_[0], pipe_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool held() const { return file_ > 2 && pipe_[0] > 2 && pipe_[1] > 2; }

 private:
  int file_ = -1;
  int pipe_[2] = {-1, -1};
};

// The lister linked in under `name`; it reports to `<link>.descriptors`.
std::filesystem::path link_lister(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  const auto link = folder / name;
  std::filesystem::create_symlink(kLister, link);
  return link;
}

std::optional<Descriptors> wait_for_report(const std::filesystem::path& link) {
  const auto report = std::filesystem::path(link.string() + ".descriptors");
  if (!testing::eventually([&] { return std::filesystem::exists(report); })) return std::nullopt;
  Descriptors seen;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    int fd = -1;
    std::string target;
    fields >> fd >> target;
    seen[fd] = target;
  }
  return seen;
}

std::string describe(const Descriptors& seen) {
  std::string out;
  for (const auto& [fd, target] : seen) out += std::to_string(fd) + " -> " + target + "\n";
  return out;
}

const Descriptors kOnlyNullDevice = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};

TEST(ChildDescriptors, TheSpeechServerGetsTheNullDeviceAndNothingElse) {
  TempDir dir;
  LeakyDescriptors leaks;
  ASSERT_TRUE(leaks.held());
  const auto server = link_lister(dir / "whisper", "whisper-server");
  auto pid = spawn_whisper_server_process(server, dir / "model.bin", 8080);
  ASSERT_TRUE(pid) << pid.error();
  auto seen = wait_for_report(server);
  int status = 0;
  ::waitpid(*pid, &status, 0);
  ASSERT_TRUE(seen) << "the stand-in server never reported";
  EXPECT_EQ(*seen, kOnlyNullDevice) << describe(*seen);
}

TEST(ChildDescriptors, TheBrowserAndFileManagerGetTheNullDeviceAndNothingElse) {
  TempDir dir;
  LeakyDescriptors leaks;
  ASSERT_TRUE(leaks.held());
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* what;
    std::function<std::expected<void, std::string>()> open;
  };
  const std::vector<Case> cases{
      {"browser", [] { return open_uri_in_browser("https://example.org/"); }},
      {"file manager", [&] { return open_folder_in_file_manager(dir.path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto opener = link_lister(dir / c.what, "xdg-open");
    ::setenv("PATH", (opener.parent_path().string() + ":" + saved_path).c_str(), 1);
    auto opened = c.open();
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(opened) << opened.error();
    auto seen = wait_for_report(opener);
    ASSERT_TRUE(seen) << "the stand-in opener never reported";
    EXPECT_EQ(*seen, kOnlyNullDevice) << describe(*seen);
  }
}

// The new version keeps the standard streams the old one had; the old one's
// files, the instance lock and the display connection among them, stay behind.
TEST(ChildDescriptors, TheRestartedProgramGetsOnlyItsStandardStreams) {
  TempDir dir;
  const auto program = link_lister(dir / "new", "orvane");
  const pid_t old_program = ::fork();
  ASSERT_GE(old_program, 0);
  if (old_program == 0) {
    LeakyDescriptors leaks;
    _exit(leaks.held() && start_when_this_process_ends(program) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(old_program, &status, 0), old_program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto seen = wait_for_report(program);
  ASSERT_TRUE(seen) << "the restarted program never reported";
  Descriptors numbers_only;
  for (const auto& [fd, target] : *seen) numbers_only[fd] = fd <= 2 ? "standard" : target;
  EXPECT_EQ(numbers_only, (Descriptors{{0, "standard"}, {1, "standard"}, {2, "standard"}})) << describe(*seen);
}

}  // namespace
}  // namespace orvane
