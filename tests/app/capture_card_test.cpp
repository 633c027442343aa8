// The capture overlay's cards as the user sees them: the real capture view
// in the GTK shell under an X server, the real overlay and the pipeline's
// own error path. What the page paints is read in the page, one record per
// frame it draws (a hidden page draws none); when the window comes up and
// goes is read from GTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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
  std::vector<std::size_t> listeners_at_map;
  GtkShell* shell = nullptr;
};

class CaptureCards : public ::testing::Test {
 protected:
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
                       t->listeners_at_map.push_back(t->shell->listener_count("capture"));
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

// The first dictation after a start can fail before the capture page
// listens. Its window comes up only once the page holds the error card,
// and the card stays for its delay from the frame that first drew it. The
// next capture's window then comes up with that capture's card, never with
// the error card the page drew last.
TEST_F(CaptureCards, EachCardIsOnScreenFromItsFirstFrameAndNoneBeforeIt) {
  report_capture_error(app_, "マイクを開始できませんでした: busy");
  ASSERT_TRUE(spin_until([&] { return !times_.unmapped.empty(); })) << "the error card never went";
  ASSERT_FALSE(times_.mapped.empty());
  EXPECT_GT(times_.listeners_at_map.front(), 0u) << "the window came up before the page could hold any card";
  json drawn = frames();
  const auto error_drawn = first_frame(drawn, "error");
  ASSERT_TRUE(error_drawn) << "the error card was never drawn while shown: " << drawn.dump();
  EXPECT_GE(times_.unmapped.front() - *error_drawn, 900 - 5) << "on screen for less than its delay";

  // The next capture, with the page holding the error card.
  ASSERT_TRUE(spin_until([&] { return page_hidden(); }));
  const std::size_t before = frames().size();
  ASSERT_TRUE(overlay_->show_compact());
  // Whatever the window does at the show has been done.
  bool shown_requests_done = false;
  shell_->run_on_main([&] { shown_requests_done = true; });
  ASSERT_TRUE(spin_until([&] { return shown_requests_done; }));
  if (gtk_widget_get_mapped(shell_->gtk_window("capture"))) {
    // Up already: the page draws what it has before the card comes.
    ASSERT_TRUE(spin_until([&] { return frames().size() > before; }));
  }
  app_->emit_capture_state(CapturePayload::of(phase::kRecording));
  ASSERT_TRUE(spin_until([&] { return first_frame(frames(), "recording", before).has_value(); }));
  drawn = frames();
  EXPECT_EQ(drawn[before]["tone"], "recording") << "the first frame at the show: " << drawn.dump();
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
// its card: the review expands the window with it, and the processing card
// before it is never drawn at the review's size.
TEST_F(CaptureCards, TheReviewExpandsTheWindowWithItsCard) {
  ASSERT_TRUE(spin_until([&] { return listening(); }));
  ASSERT_TRUE(overlay_->show_compact());
  app_->emit_capture_state(CapturePayload::of(phase::kTranscribing));
  ASSERT_TRUE(spin_until([&] { return first_frame(frames(), "processing").has_value(); }));
  const std::size_t before = frames().size();
  ASSERT_TRUE(overlay_->show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true));
  if (overlay_->cached_geometry()->width == kExpandedOverlayWidth) {
    // Expanded already: the page draws what it has at that size first.
    ASSERT_TRUE(spin_until([&] { return first_wide_frame(frames(), before).has_value(); }));
  }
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
