// From the key release to the delivered text, with an instant provider and
// an instant paste: what the pipeline itself costs (stop, WAV file, job,
// delivery bookkeeping) for a 5 s and a 60 s recording at 48 kHz stereo.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "capture_doubles.h"

using namespace orvane;
using namespace orvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

class Bench : public CaptureFixture {};

double one_run(double seconds) {
  Bench f;
  f.SetUp();
  f.set_settings([](AppSettings& s) {
    s.pasteInputMode = "hold";
    s.soundEffects = false;
  });
  f.delivery.outcome = DeliveryOutcome::Delivered;
  handle_capture_shortcut(f.app, CaptureTarget::Paste, false, std::nullopt);
  // The microphone's buffers, 10 ms each, as a driver would hand them over.
  const std::size_t per_buffer = 480 * 2;
  std::vector<float> buffer(per_buffer);
  for (std::size_t i = 0; i < per_buffer; ++i) buffer[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  const auto buffers = static_cast<std::size_t>(seconds * 100);
  for (std::size_t i = 0; i < buffers; ++i) f.audio.feed(buffer);

  const auto released = Clock::now();
  handle_capture_shortcut(f.app, CaptureTarget::Paste, true, std::nullopt);
  const auto give_up = released + std::chrono::seconds(30);
  while (f.history.entries().empty()) {
    if (Clock::now() > give_up) {
      std::fprintf(stderr, "no delivered text after 30 s; phases:");
      for (const auto& p : f.phases()) std::fprintf(stderr, " %s", p.c_str());
      std::fprintf(stderr, "\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
  f.TearDown();
  return ms;
}

}  // namespace

int main() {
  std::printf("capture pipeline: key release -> delivered text (instant provider and paste, 48 kHz stereo)\n");
  std::printf("%-10s %12s %12s %16s\n", "recording", "median ms", "best ms", "share of length");
  for (double seconds : {5.0, 60.0}) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) runs.push_back(one_run(seconds));
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf("%-10s %12.2f %12.2f %15.3f%%\n", (std::to_string(static_cast<int>(seconds)) + " s").c_str(), median,
                runs.front(), 100.0 * median / (seconds * 1000.0));
  }
  std::printf(
      "(the provider answers at once and the paste has no fixed waits, so the whole time is the pipeline's own)\n");
  return 0;
}
