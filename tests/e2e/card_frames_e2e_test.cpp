// The capture overlay's cards as a user sees them, looked at from outside:
// the built program on a desktop of the test's own, the shortcut pressed
// with xdotool, the microphone fed by a private PulseAudio daemon and a
// stand-in speech server that fails every recording, so that each dictation
// ends in an error card. A sampler reads what the program's windows show
// every 20 ms. Each start after an error card must come up with its own
// recording card, never the error card drawn last and never an empty
// window; the error card, for which the window grows, must come up whole,
// never as the card before it nor empty, and stay its delay.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/dictation_session.h"
#include "support/overlay_sampler.h"
#include "support/private_desktop.h"

namespace orvane {
namespace {

using namespace e2e;
using testing::eventually;
using testing::Look;
using testing::look_name;
using testing::OverlaySampler;
using testing::run_capture;
using testing::Sample;
using testing::Shown;
using testing::spans;
using testing::WindowLook;

constexpr int kStarts = 20;
constexpr double kErrorCardMs = 900;
constexpr std::chrono::milliseconds kSampleEvery{20};

class CardFrames : public Dictation {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "pactl"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    desktop_ = std::make_unique<testing::PrivateDesktop>(
        testing::DesktopOptions{.window_manager = true, .accessibility = false});
    ASSERT_TRUE(desktop_->ready()) << desktop_->log();
    desktop_->adopt();
    Dictation::SetUp();
  }

  // The stand-in speech server takes each recording and answers it with a
  // server error: the dictation ends in an error card.
  static void fail_every_recording(DictationSession& session) {
    AppSettings s = session.stand_in_settings(FAKE_WHISPER_SERVER, kSpokenAnswer);
    session.write_settings(s);
    testing::write_file(session.dir() / "whisper-script.json",
                        nlohmann::json{{"mode", "ok"},
                                       {"status", 500},
                                       {"body", R"({"error":"stand-in failure"})"},
                                       {"log", session.server_log().string()}}
                            .dump());
  }

  std::unique_ptr<testing::PrivateDesktop> desktop_;
};

// The overlay's window, compact or expanded.
const std::vector<int> kOverlayWidths{298, 480};

std::optional<Look> last_look(const OverlaySampler& sampler) {
  const auto samples = sampler.samples();
  if (samples.empty()) return std::nullopt;
  for (const WindowLook& w : samples.back().shown)
    if (w.width == 298 || w.width == 480) return w.look;
  return std::nullopt;
}

bool has_overlay(const std::vector<WindowLook>& windows) {
  return std::any_of(windows.begin(), windows.end(), [](const WindowLook& w) {
    return std::find(kOverlayWidths.begin(), kOverlayWidths.end(), w.width) != kOverlayWidths.end();
  });
}

// The start of the last look before `first_ms` in which the program had not
// put the overlay on screen yet. Under a window manager the screen may show
// it later than that, once the frame has taken the window's shape: that time
// is the window manager's, not the card's.
double before_reveal(const std::vector<Sample>& samples, double first_ms) {
  double at = 0;
  for (const Sample& s : samples) {
    if (s.at_ms >= first_ms) break;
    if (!has_overlay(s.shown) && !has_overlay(s.covered)) at = s.at_ms;
  }
  return at;
}

bool overlay_hidden(const OverlaySampler& sampler) {
  const auto samples = sampler.samples();
  return !samples.empty() && !last_look(sampler).has_value();
}

std::string timeline(const std::vector<Shown>& shown) {
  std::string out;
  for (const Shown& s : shown) {
    out += fmt::format("  {:9.1f} {:7.1f} ms {} {}x{} ({} looks)\n", s.from_ms, s.to_ms - s.from_ms,
                       s.look ? look_name(*s.look) : "-", s.width, s.height, s.samples);
  }
  return out;
}

TEST_F(CardFrames, EveryStartAfterAnErrorCardComesUpWithItsOwnCard) {
  DictationSession session;
  auto microphone = microphone_for(session);
  ASSERT_TRUE(microphone);
  fail_every_recording(session);
  session.start();
  OverlaySampler sampler(session.program(), kSampleEvery, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "card-frames");
  ASSERT_TRUE(eventually([&] { return sampler.connected(); }));
  const pid_t pid = session.program();
  ASSERT_TRUE(eventually([&] { return !threads_named(pid, "orvane-modifier").empty(); }, 120s)) << session.log_tail();

  // From the microphone's start to its card on screen, as the test saw them.
  std::vector<double> card_after;
  // When each dictation was asked for, as the sampler counts.
  std::vector<double> pressed_at;
  for (int i = 0; i <= kStarts; ++i) {
    SCOPED_TRACE(i == 0 ? std::string("the first dictation after the start") : fmt::format("start {}", i));
    // A press before the chord's hook listens is lost; a press that started
    // a recording is never repeated, as a second one would stop it.
    bool recording = false;
    pressed_at.push_back(sampler.now_ms());
    for (int press = 0; press < 3 && !recording; ++press) {
      run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
      recording = eventually([&] { return session.pulse().recording(); }, 15s);
    }
    ASSERT_TRUE(recording) << session.log_tail();
    const double recording_at = sampler.now_ms();
    // The recording's card is on screen before the dictation is stopped.
    ASSERT_TRUE(eventually([&] { return last_look(sampler) == Look::live; }, 60s, 10ms))
        << "no recording card\n"
        << timeline(spans(sampler.samples(), kOverlayWidths)) << session.log_tail();
    card_after.push_back(sampler.now_ms() - recording_at);
    run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
    ASSERT_TRUE(eventually([&] { return last_look(sampler) == Look::error; }, 60s, 10ms))
        << "no error card\n"
        << timeline(spans(sampler.samples(), kOverlayWidths)) << session.log_tail();
    ASSERT_TRUE(eventually([&] { return overlay_hidden(sampler); }, 60s, 10ms))
        << "the error card stayed\n"
        << timeline(spans(sampler.samples(), kOverlayWidths));
    EXPECT_TRUE(eventually([&] { return !session.pulse().recording(); }));
  }

  const auto samples = sampler.samples();
  const auto shown = spans(samples, kOverlayWidths);
  std::size_t error_cards = 0, short_errors = 0, blank_at_hide = 0;
  double shortest_error = 1e9, longest_error = 0, longest_gap = 0, longest_frame_lag = 0;
  // What a window manager's frame showed while the program had the window
  // shaped away (the frame's own colour until it takes the shape): the
  // window manager's, reported.
  double longest_framed = 0, framed_from = -1;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    longest_gap = std::max(longest_gap, samples[i].at_ms - samples[i - 1].at_ms);
    if (has_overlay(samples[i - 1].framed) && framed_from < 0) framed_from = samples[i - 1].at_ms;
    if (!has_overlay(samples[i].framed) && framed_from >= 0) {
      longest_framed = std::max(longest_framed, samples[i].at_ms - framed_from);
      framed_from = -1;
    }
  }
  // Each dictation's looks, from its press to the next: its recording card
  // first, then its error card, nothing else and never an empty window. The
  // window may be off screen between them (it is while it grows).
  for (std::size_t start = 0; start < pressed_at.size(); ++start) {
    SCOPED_TRACE(fmt::format("the dictation asked for at {:.1f} ms", pressed_at[start]));
    const double until = start + 1 < pressed_at.size() ? pressed_at[start + 1] : 1e18;
    std::vector<std::size_t> looks;
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (shown[i].look && shown[i].from_ms >= pressed_at[start] && shown[i].from_ms < until) looks.push_back(i);
    ASSERT_FALSE(looks.empty()) << timeline(shown);
    EXPECT_EQ(*shown[looks.front()].look, Look::live)
        << "it came up with " << look_name(*shown[looks.front()].look) << "\n"
        << timeline(shown);
    bool error_seen = false;
    for (std::size_t i : looks) {
      const Look look = *shown[i].look;
      if (error_seen && look == Look::blank && i == looks.back()) {
        // As the window goes, under a window manager: reported, as it is
        // no card's.
        ++blank_at_hide;
        continue;
      }
      EXPECT_TRUE(error_seen ? look == Look::error : (look == Look::live || look == Look::error))
          << look_name(look) << " at " << shown[i].from_ms << " ms\n"
          << timeline(shown);
      if (look != Look::error || error_seen) continue;
      error_seen = true;
      ++error_cards;
      // The longest it can have been on screen: from the look before the
      // program showed it to the look after its last.
      const Shown& s = shown[i];
      ASSERT_TRUE(i > 0 && i + 1 < shown.size()) << timeline(shown);
      const double shown_from = before_reveal(samples, s.from_ms);
      longest_frame_lag = std::max(longest_frame_lag, shown[i - 1].last_ms - shown_from);
      const double at_most = s.until_ms - shown_from;
      shortest_error = std::min(shortest_error, at_most);
      longest_error = std::max(longest_error, s.to_ms - s.from_ms);
      if (at_most < kErrorCardMs) ++short_errors;
      EXPECT_GE(at_most, kErrorCardMs) << "the error card at " << s.from_ms << " ms was on screen less than its delay\n"
                                       << timeline(shown);
    }
  }
  EXPECT_EQ(error_cards, static_cast<std::size_t>(kStarts + 1)) << timeline(shown);
  std::fprintf(stderr,
               "%zu looks, the longest gap between two %.1f ms; %zu starts; error cards on screen at most %.0f ms "
               "(the shortest), seen up to %.0f ms; %zu under %.0f ms; %zu blank as the window went; the window "
               "manager's frame hid a shown card up to %.0f ms and showed itself around one shaped away up to "
               "%.0f ms\n",
               samples.size(), longest_gap, pressed_at.size(), shortest_error, longest_error, short_errors,
               kErrorCardMs, blank_at_hide, longest_frame_lag, longest_framed);
  std::string after;
  for (double ms : card_after) after += fmt::format(" {:.0f}", ms);
  std::fprintf(stderr, "the recording card seen after the microphone started, ms:%s\n", after.c_str());
  std::fprintf(stderr, "%s", timeline(shown).c_str());
}

}  // namespace
}  // namespace orvane
