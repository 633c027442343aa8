// What a paste costs beyond its fixed waits: 100 pastes into a zenity entry
// on a desktop of its own (Xvfb and openbox), each timed from the call of
// deliver_text to its return, with the waits the delivery must make (40 ms
// before the second focus check, 140 ms after the keys) taken off.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/polling.h"
#include "support/private_desktop.h"
#include "support/temp_dir.h"
#include "text_delivery/x11/x11_text_delivery.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

int main() {
  constexpr int kPastes = 100;
  constexpr const char* kText = "速い";
  testing::PrivateDesktop desktop({.window_manager = true, .accessibility = false});
  if (!desktop.ready()) {
    std::fprintf(stderr, "no desktop: %s\n", desktop.log().c_str());
    return 1;
  }
  desktop.adopt();
  const DeliveryWaits waits;
  auto delivery = X11TextDelivery::create(nullptr, waits, desktop.display().c_str());
  if (!delivery) {
    std::fprintf(stderr, "%s\n", delivery.error().c_str());
    return 1;
  }
  const auto answer = desktop.dir() / "answer.txt";
  const pid_t pid = desktop.start({"zenity", "--entry", "--text=bench"}, {}, answer);
  const Window entry = desktop.wait_window_of(pid);
  if (entry == 0 || !testing::eventually([&] { return (*delivery)->foreground_window() == entry; },
                                         std::chrono::seconds(20), std::chrono::milliseconds(10))) {
    std::fprintf(stderr, "the entry never had the focus\n");
    return 1;
  }
  // Warm-up, with a text of its own: a window that has just come up may not
  // have put its focus into the entry yet.
  (void)(*delivery)->deliver_text("warm-up ", entry, "simple");

  const double fixed_ms =
      std::chrono::duration<double, std::milli>(waits.before_second_check + waits.after_keys).count();
  std::vector<double> overhead, slept;
  int failed = 0;
  for (int i = 0; i < kPastes; ++i) {
    // The same two waits alone, as this machine keeps them right now: on a
    // busy machine each wake-up comes late, and that is not the delivery's.
    const auto sleep_start = Clock::now();
    std::this_thread::sleep_for(waits.before_second_check);
    std::this_thread::sleep_for(waits.after_keys);
    slept.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sleep_start).count() - fixed_ms);

    const auto start = Clock::now();
    const auto outcome = (*delivery)->deliver_text(kText, entry, "simple");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (outcome != DeliveryOutcome::Delivered) ++failed;
    overhead.push_back(ms - fixed_ms);
  }
  desktop.run("xdotool key Return");
  const auto ended = desktop.wait_exit(pid);
  const std::string got = testing::read_file(answer);
  std::size_t count = 0;
  for (std::size_t at = got.find(kText); at != std::string::npos; at = got.find(kText, at + 1)) ++count;

  std::sort(overhead.begin(), overhead.end());
  std::sort(slept.begin(), slept.end());
  auto at = [&](double q) { return overhead[static_cast<std::size_t>(q * (overhead.size() - 1))]; };
  std::printf("delivery: %d pastes into a zenity entry (%zu arrived, %d failed)\n", kPastes, count, failed);
  std::printf("  fixed waits per paste: %.0f ms (40 ms before the second focus check + 140 ms after the keys)\n",
              fixed_ms);
  std::printf("  beyond the waits: median %.2f ms, p90 %.2f ms, max %.2f ms (goal < 5 ms)\n", at(0.5), at(0.9),
              overhead.back());
  std::printf("  the two waits alone overslept by: median %.2f ms, max %.2f ms\n", slept[slept.size() / 2],
              slept.back());
  if (count != kPastes) std::printf("  the entry held: %s\n", got.c_str());
  return failed == 0 && ended && count == kPastes ? 0 : 1;
}
