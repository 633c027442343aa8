// Whether a fetch of our selection was made for the target's application.
// A process the target starts may fetch and end before the fetch is judged
// (xclip -o does): what it was, read while it ran, still counts.
#include "text_delivery/x11/application_kind.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/polling.h"

namespace orvane::x11 {
namespace {

using namespace std::chrono_literals;

TEST(FetchedForTarget, AProcessTheTargetStartedCountsAfterItEndedWhenReadWhileItRan) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The target and the requestor it starts; the target reaps it, so that
  // once it is killed nothing of it is left in /proc.
  const pid_t target = fork();
  ASSERT_GE(target, 0);
  if (target == 0) {
    const pid_t requestor = fork();
    if (requestor == 0) {
      pause();
      _exit(0);
    }
    (void)!write(fds[1], &requestor, sizeof requestor);
    waitpid(requestor, nullptr, 0);
    pause();
    _exit(0);
  }
  pid_t requestor = 0;
  ASSERT_EQ(read(fds[0], &requestor, sizeof requestor), static_cast<ssize_t>(sizeof requestor));
  close(fds[0]);
  close(fds[1]);

  const XClient target_client{0x200000, target, std::nullopt};
  const XClient seen{0x400000, requestor, lineage_of(requestor)};
  const XClient unread{0x400000, requestor, std::nullopt};
  const XClient stranger{0x600000, getppid(), lineage_of(getppid())};
  EXPECT_TRUE(fetched_for_target(seen, target_client, std::nullopt));
  EXPECT_TRUE(fetched_for_target(unread, target_client, std::nullopt));
  EXPECT_FALSE(fetched_for_target(stranger, target_client, std::nullopt));
  // The same process as the clipboard manager's never counts.
  EXPECT_FALSE(fetched_for_target(seen, target_client, XClient{0x800000, requestor, std::nullopt}));

  kill(requestor, SIGKILL);
  const auto gone = std::filesystem::path("/proc") / std::to_string(requestor);
  ASSERT_TRUE(testing::eventually([&] { return !std::filesystem::exists(gone); }, 20s, 10ms));
  EXPECT_TRUE(fetched_for_target(seen, target_client, std::nullopt));
  // Read only now, it is no one's: why it is read while it runs.
  EXPECT_FALSE(fetched_for_target(unread, target_client, std::nullopt));

  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
}

}  // namespace
}  // namespace orvane::x11
