// The file-size signal the program ignores for itself is not handed on: an
// ignored signal stays ignored across exec, and the programs we start should
// meet a file-size limit as they would started from a shell.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process_environment.h"
#include "platform/url_opener.h"
#include "providers/local_server.h"
#include "support/polling.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::TempDir;

// A stand-in program that writes the mask of its ignored signals to
// `<itself>.ignored`, whatever its arguments.
std::filesystem::path reporter(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n"
                         "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$0.part\"\n"
                         "mv \"$0.part\" \"$0.ignored\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

std::optional<unsigned long long> ignored_by(const std::filesystem::path& program) {
  const std::filesystem::path report = program.string() + ".ignored";
  if (!testing::eventually([&] { return std::filesystem::exists(report); })) return std::nullopt;
  std::string mask;
  std::ifstream(report) >> mask;
  return std::stoull(mask, nullptr, 16);
}

constexpr unsigned long long kFileSizeBit = 1ull << (SIGXFSZ - 1);

class ChildSignals : public ::testing::Test {
 protected:
  void SetUp() override { set_file_size_signal_aside(); }
  void TearDown() override { std::signal(SIGXFSZ, SIG_DFL); }
  TempDir dir;
};

TEST_F(ChildSignals, TheProgramIgnoresTheFileSizeSignalItself) {
  const auto self = reporter(dir / "self", "self");
  // A shell started by a plain fork keeps what it inherits: the stand-in
  // sees the program's own dispositions.
  ASSERT_EQ(std::system(self.c_str()), 0);
  auto mask = ignored_by(self);
  ASSERT_TRUE(mask);
  EXPECT_TRUE(*mask & kFileSizeBit);
}

TEST_F(ChildSignals, TheBrowserAndTheSpeechServerGetTheDefaultBack) {
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const auto opener = reporter(dir / "browser", "xdg-open");
  ::setenv("PATH", (opener.parent_path().string() + ":" + saved_path).c_str(), 1);
  auto opened = open_uri_in_browser("https://example.org/");
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();
  auto browser = ignored_by(opener);
  ASSERT_TRUE(browser) << "the stand-in opener never reported";
  EXPECT_FALSE(*browser & kFileSizeBit) << std::hex << *browser;

  const auto server = reporter(dir / "whisper", "whisper-server");
  auto pid = spawn_whisper_server_process(server, dir / "model.bin", 8080);
  ASSERT_TRUE(pid) << pid.error();
  auto speech = ignored_by(server);
  int status = 0;
  ::waitpid(*pid, &status, 0);
  ASSERT_TRUE(speech) << "the stand-in server never reported";
  EXPECT_FALSE(*speech & kFileSizeBit) << std::hex << *speech;
}

}  // namespace
}  // namespace orvane
