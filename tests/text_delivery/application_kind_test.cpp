// The paste keys chosen from what is known of a window's application, and
// whether a fetch of our selection was made for the target's application.
// A process the target starts may fetch and end before the fetch is judged
// (xclip -o does): what it was, read while it ran, still counts.
#include "text_delivery/x11/application_kind.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "support/polling.h"

namespace orvane::x11 {

void PrintTo(PasteKeys keys, std::ostream* out) {
  *out << (keys == PasteKeys::ControlV ? "Ctrl+V" : keys == PasteKeys::ControlShiftV ? "Ctrl+Shift+V" : "Shift+Insert");
}

namespace {

using namespace std::chrono_literals;

TEST(PasteKeysFor, TheProgramBehindTheWindowDecidesBeforeThePseudoTerminalItHolds) {
  struct Case {
    ApplicationFacts facts;
    PasteKeys keys;
  };
  const Case cases[] = {
      // Terminals that bind Shift+Insert alone, though each holds a pty.
      {{{"mlterm", "mlterm"}, "mlterm", "mlterm", true}, PasteKeys::ShiftInsert},
      {{{"xterm"}, "xterm", "XTerm", true}, PasteKeys::ShiftInsert},
      {{{"st"}, "st", "St", true}, PasteKeys::ShiftInsert},
      {{{"pterm"}, "pterm", "Pterm", true}, PasteKeys::ShiftInsert},
      // A class of the user's changes nothing; the program still decides.
      {{{"mlterm"}, "dropdown", "Dropdown", true}, PasteKeys::ShiftInsert},
      {{{"kitty"}, "dropdown", "dropdown", true}, PasteKeys::ControlShiftV},
      // A terminal missing from the table, known by its pty alone.
      {{{"someterm"}, "someterm", "Someterm", true}, PasteKeys::ControlShiftV},
      // A program that cannot be read: its class names it.
      {{{}, "mlterm", "mlterm", false}, PasteKeys::ShiftInsert},
      {{{}, "org.gnome.Terminal", "Gnome-terminal", false}, PasteKeys::ControlShiftV},
      {{{"mousepad"}, "mousepad", "Mousepad", false}, PasteKeys::ControlV},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paste_keys_for(c.facts), c.keys)
        << (c.facts.programs.empty() ? c.facts.instance : c.facts.programs[0]) << " as " << c.facts.instance;
}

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
