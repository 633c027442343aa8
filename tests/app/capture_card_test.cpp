// The capture overlay's cards as the user sees them: the real capture view
// in the GTK shell under an X server, the real overlay and the pipeline's
// own error path. What is on screen is read from the X server every 20 ms
// (a window shown unseen, for its page to draw, is not); what the page
// paints is read in the page, one record per frame it draws; when the window
// goes is read from GTK.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/capture_overlay.h"
#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "capture/capture_commands.h"
#include "capture/capture_doubles.h"
#include "capture/capture_pipeline.h"
#include "config/app_settings.h"
#include "config/settings_json.h"
#include "context/app_context.h"
#include "platform/gtk/gtk_shell.h"
#include "support/embedded_shell.h"
#include "support/gtk_loop.h"
#include "support/overlay_sampler.h"
#include "support/page_script.h"
#include "support/program_command_bodies.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::run_js;
using testing::spin_until;

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs in the capture page before its own script: each frame it draws, the
// card it draws, at which width of the window, and when (wall-clock
// milliseconds, as wall_ms).
constexpr const char* kFrameRecorder = R"JS(
window.__frames = [];
const record = () => {
  const card = document.querySelector("main.capture-card");
  const tone = !card
    ? "none"
    : (card.dataset.tone ??
      (card.classList.contains("capture-card--idle")
        ? "idle"
        : card.classList.contains("capture-card--review")
          ? "review"
          : "card"));
  window.__frames.push({ tone, width: innerWidth, at: performance.timeOrigin + performance.now() });
  requestAnimationFrame(record);
};
requestAnimationFrame(record);
)JS";

// The window's comings and goings, as GTK maps and unmaps it.
struct WindowTimes {
  std::vector<double> mapped, unmapped;
  GtkShell* shell = nullptr;
};

class CaptureCards : public ::testing::Test {
 protected:
  // The pages draw as in the program; before any thread of the test starts.
  static void SetUpTestSuite() { GtkShell::prepare_process_environment(); }

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server (xvfb-run)";
    context_ = std::make_unique<AppContext>(build_app_context(embedded_asset_table()));
    shell_ = std::make_unique<GtkShell>(testing::embedded_shell_options(*context_));
    overlay_ = std::make_unique<CaptureOverlay>(*shell_);
    events_ = std::make_unique<CaptureCardEmitter>(*shell_, *overlay_);
    CaptureServices s;
    s.state = &state_;
    s.events = events_.get();
    s.overlay = overlay_.get();
    s.runtime = &runtime_;
    s.shortcuts = &shortcuts_;
    s.windows = &windows_;
    s.post_to_main = [shell = shell_.get()](std::function<void()> task) { shell->run_on_main(std::move(task)); };
    app_ = std::make_shared<CaptureApp>(std::move(s));

    dispatcher_ = std::make_unique<CommandDispatcher>([](const json& v) { return settings_from_value(v); },
                                                      [shell = shell_.get()](std::function<void()> t) {
                                                        shell->run_on_main(std::move(t));
                                                      });
    dispatcher_->add(capture_commands(), CaptureCommandContext{app_, *shell_, nullptr, nullptr});
    testing::CommandBodies bodies;
    bodies["get_settings"] = [](const CommandArgs&) -> JsonResult { return settings_to_json(default_app_settings()); };
    bodies["resize_capture_overlay"] = [this](const CommandArgs& a) -> JsonResult {
      return null_or_error(overlay_->fit_capture_overlay_for_view(a.number("height")));
    };
    testing::add_program_commands(*dispatcher_, std::move(bodies));
    shell_->set_command_hook([this](CommandCall call) { return dispatcher_->dispatch_command(std::move(call)); });

    shell_->create_windows(context_->windows);
    // Before the main loop serves the page a byte, so it runs first.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view());
    WebKitUserScript* recorder = webkit_user_script_new(kFrameRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, recorder);
    webkit_user_script_unref(recorder);

    times_.shell = shell_.get();
    GtkWidget* window = shell_->gtk_window("capture");
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* t = static_cast<WindowTimes*>(data);
                       t->mapped.push_back(wall_ms());
                     }),
                     &times_);
    g_signal_connect(window, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<WindowTimes*>(data)->unmapped.push_back(wall_ms());
                     }),
                     &times_);
  }

  void TearDown() override {
    runtime_.stop();
    if (shell_) g_signal_handlers_disconnect_by_data(shell_->gtk_window("capture"), &times_);
  }

  WebKitWebView* view() const { return shell_->web_view("capture"); }
  json frames() { return run_js(view(), "return window.__frames ?? [];"); }
  // The page has been told its window is down: it draws no more frames.
  bool page_hidden() { return run_js(view(), "return document.visibilityState;") == json("hidden"); }
  bool listening() { return shell_->listener_count("capture") > 0; }

  // The first frame from `from` on that drew a card of `tone`.
  static std::optional<double> first_frame(const json& frames, const std::string& tone, std::size_t from = 0) {
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i]["tone"] == tone) return frames[i]["at"].get<double>();
    }
    return std::nullopt;
  }

  // The first frame from `from` on drawn at the window's expanded width.
  static std::optional<std::size_t> first_wide_frame(const json& frames, std::size_t from) {
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i]["width"] == kExpandedOverlayWidth) return i;
    }
    return std::nullopt;
  }

  AppState state_{default_app_settings()};
  TaskRuntime runtime_{2, 2};
  testing::FakeShortcuts shortcuts_;
  testing::FakeWindows windows_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<GtkShell> shell_;
  std::unique_ptr<CaptureOverlay> overlay_;
  std::unique_ptr<CaptureCardEmitter> events_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  CaptureHandle app_;
  WindowTimes times_;
};

// The overlay's window as the X server shows it: its looks from `from` on,
// none while it is off screen.
std::vector<testing::Shown> screen_from(const testing::OverlaySampler& sampler, double from) {
  std::vector<testing::Sample> after;
  for (const auto& s : sampler.samples())
    if (s.at_ms >= from) after.push_back(s);
  return testing::spans(after, {298, 480});
}

std::string seen_text(const std::vector<testing::Shown>& shown) {
  std::string out;
  for (const auto& s : shown) out += fmt::format(" {}@{:.0f}", s.look ? testing::look_name(*s.look) : "-", s.from_ms);
  return out;
}

// The first dictation after a start can fail before the capture page
// listens. Its window comes up only with the error card on it, and the card
// stays for its delay from then. The next capture's window then comes up
// with that capture's card, never with the error card the page drew last
// nor with none.
TEST_F(CaptureCards, EachCardIsOnScreenFromItsFirstFrameAndNoneBeforeIt) {
  testing::OverlaySampler sampler(getpid());
  ASSERT_TRUE(spin_until([&] { return sampler.connected(); }));
  report_capture_error(app_, "マイクを開始できませんでした: busy");
  auto shown = screen_from(sampler, 0);
  ASSERT_TRUE(spin_until([&] {
    shown = screen_from(sampler, 0);
    return shown.size() >= 3 && !shown.back().look;
  })) << "the error card never went:"
      << seen_text(shown);
  EXPECT_EQ(shown[1].look, testing::Look::error) << "the window came up with" << seen_text(shown);
  // The longest it can have been on screen: from the look before its first
  // to the look after its last.
  EXPECT_GE(shown[1].until_ms - shown[0].last_ms, 900) << "on screen for less than its delay:" << seen_text(shown);

  // The next capture, with the page holding the error card.
  ASSERT_TRUE(spin_until([&] { return page_hidden(); }));
  const double before = sampler.now_ms();
  ASSERT_TRUE(overlay_->show_compact());
  app_->emit_capture_state(CapturePayload::of(phase::kRecording));
  ASSERT_TRUE(spin_until([&] {
    shown = screen_from(sampler, before);
    return !shown.empty() && shown.back().look == testing::Look::live;
  })) << seen_text(shown);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[1].look, testing::Look::live) << "the window came up with" << seen_text(shown);
  ASSERT_TRUE(overlay_->hide_capture_overlay());
}

// The web process may be busy when a failure comes while a card is up: the
// error card is drawn late, and still stays for its delay from then.
TEST_F(CaptureCards, ACardDrawnLateStaysItsDelay) {
  ASSERT_TRUE(spin_until([&] { return listening(); }));
  ASSERT_TRUE(overlay_->show_compact());
  app_->emit_capture_state(CapturePayload::of(phase::kRecording));
  ASSERT_TRUE(spin_until([&] { return first_frame(frames(), "recording").has_value(); }));
  // The page's thread is held for a while, as a loaded desktop holds it.
  webkit_web_view_evaluate_javascript(view(),
                                      "{ const end = performance.now() + 700; while (performance.now() < end) {} }", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  report_capture_error(app_, "文字起こしに失敗しました: timeout");
  ASSERT_TRUE(spin_until([&] { return !times_.unmapped.empty(); }));
  const auto error_drawn = first_frame(frames(), "error");
  ASSERT_TRUE(error_drawn) << "the error card was never drawn while shown";
  EXPECT_GE(times_.unmapped.front() - *error_drawn, 900 - 5) << "on screen for less than its delay";
}

// A show over a card on screen changes nothing there before the page holds
// its card: the review expands the window with it, and the page draws the
// processing card before it never at the review's size.
TEST_F(CaptureCards, TheReviewExpandsTheWindowWithItsCard) {
  testing::OverlaySampler sampler(getpid());
  ASSERT_TRUE(spin_until([&] { return sampler.connected() && listening(); }));
  ASSERT_TRUE(overlay_->show_compact());
  app_->emit_capture_state(CapturePayload::of(phase::kTranscribing));
  std::vector<testing::Shown> shown;
  ASSERT_TRUE(spin_until([&] {
    shown = screen_from(sampler, 0);
    return !shown.empty() && shown.back().look == testing::Look::live;
  })) << "the processing card never came up:"
      << seen_text(shown);
  const std::size_t before = frames().size();
  ASSERT_TRUE(overlay_->show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true));
  auto review = CapturePayload::of(phase::kReview);
  review.text = "今日は良い天気ですね。";
  review.fileName = "2026-01-15.md";
  app_->emit_capture_state(review);
  ASSERT_TRUE(spin_until([&] { return first_wide_frame(frames(), before).has_value(); }));
  const json drawn = frames();
  EXPECT_EQ(drawn[*first_wide_frame(drawn, before)]["tone"], "review") << drawn.dump();
  ASSERT_TRUE(overlay_->hide_capture_overlay());
}

}  // namespace
}  // namespace orvane
