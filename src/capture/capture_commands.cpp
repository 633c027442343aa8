#include "capture/capture_commands.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "capture/capture_pipeline.h"
#include "capture/drag_paste.h"

namespace orvane {

namespace {

// A card's generation as the view sends it back: a JSON number. None for a
// value no show was ever given.
std::optional<std::uint64_t> card_generation(double value) {
  if (!(value >= 1 && value <= 9007199254740992.0) || std::floor(value) != value) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// The size the view drew its card at; one it cannot have drawn at is taken
// for no size, so that the card still counts as drawn.
std::optional<std::pair<int, int>> drawn_size(double width, double height) {
  const auto side = [](double v) { return v >= 1 && v <= 100000; };
  if (!side(width) || !side(height)) return std::nullopt;
  return std::pair{static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
}

// The view sends this for the card it shows (Escape on it, or a moment after
// an outcome card), never for a capture under way. On a busy machine the
// timed one can arrive after the next capture has begun (its microphone
// still opening, or recording); run, it would hide that recording, give up
// its job or drop its review, and the dictation would end on no card.
// Finding a capture under way, it is let go.
std::expected<void, std::string> dismiss_from_view(const CaptureHandle& app, double card) {
  // Meant for the card of one show: once a newer show came (the request can
  // arrive seconds late), that card is gone and the newer one is not this
  // dismissal's to close.
  const auto generation = card_generation(card);
  if (!generation || *generation != app->services.overlay->overlay_generation()) return {};
  {
    auto guard = app->services.state->lock();
    if (!guard.poisoned()) {
      const auto& st = *guard;
      // Busy without a waiting paste: stopped, and the job has not delivered.
      if (st.starting || st.active_recording || (st.busy && !st.pending_paste) ||
          (st.pending_review && review_on_screen(*app, *st.pending_review)))
        return {};
    }
  }
  return dismiss_pending_delivery(app);
}

}  // namespace

const std::vector<CommandDefinition<CaptureCommandContext>>& capture_commands() {
  using C = CaptureCommandContext;
  using A = CommandArgs;
  using json = nlohmann::ordered_json;
  static const std::vector<CommandDefinition<C>> commands = {
      {"list_audio_devices",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) -> JsonResult {
         if (!c.audio) return std::unexpected(std::string("PortAudio could not be initialised"));
         return map_result(list_input_devices(*c.audio), [](const std::vector<std::string>& d) { return json(d); });
       }},
      {"reject_pending",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) { return null_or_error(reject_pending_review(c.capture)); }},
      {"update_pending_text",
       {{"text", ArgKind::Text}},
       CommandRuns::Sync,
       [](const C& c, const A& a) { return null_or_error(update_pending_review_text(c.capture, a.text("text"))); }},
      {"approve_pending_with_text",
       {{"text", ArgKind::Text}},
       CommandRuns::Sync,
       [](const C& c, const A& a) {
         return null_or_error(approve_pending_review_with_text(c.capture, a.text("text")));
       }},
      {"dismiss_overlay",
       {{"generation", ArgKind::Number}},
       CommandRuns::Sync,
       [](const C& c, const A& a) { return null_or_error(dismiss_from_view(c.capture, a.number("generation"))); }},
      // The view's word on the card of a show: it holds it, then has drawn it.
      {"capture_card_ready",
       {{"generation", ArgKind::Number}},
       CommandRuns::Sync,
       [](const C& c, const A& a) -> JsonResult {
         const auto generation = card_generation(a.number("generation"));
         if (!generation) return json(nullptr);
         return null_or_error(c.capture->services.overlay->card_ready(*generation));
       }},
      {"capture_card_drawn",
       {{"generation", ArgKind::Number}, {"width", ArgKind::Number}, {"height", ArgKind::Number}},
       CommandRuns::Sync,
       // Whether the card counts as on screen from this frame.
       [](const C& c, const A& a) -> JsonResult {
         const auto generation = card_generation(a.number("generation"));
         if (!generation) return json(true);
         return json(
             c.capture->services.overlay->card_drawn(*generation, drawn_size(a.number("width"), a.number("height"))));
       }},
      // Whatever generation the paste waits under.
      {"complete_pending_paste",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) { return null_or_error(complete_pending_paste_delivery(c.capture, std::nullopt)); }},
      {"start_pending_paste_drag",
       {{"accentColor", ArgKind::Text}, {"customAccentColor", ArgKind::Text}},
       CommandRuns::Sync,
       [](const C& c, const A& a) {
         return map_result(drag_pending_paste(c.capture, c.windows, *c.drag_source, a.text("accentColor"),
                                              a.text("customAccentColor")),
                           [](const std::string& outcome) { return json(outcome); });
       },
       // Without a native drag the pages offer none (drag_token_supported).
       [](const C& c) { return c.drag_source != nullptr; }},
  };
  return commands;
}

}  // namespace orvane
