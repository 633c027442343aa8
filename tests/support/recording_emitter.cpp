/*
 * Appends each event to one list under a mutex, so that threads may emit while a test reads.
 * Readers get copies, which later events or clear leave untouched.
 */
#include "support/recording_emitter.h"

namespace orvane::testing {

std::expected<void, std::string> RecordingEmitter::emit_to(std::string_view label, std::string_view event,
                                                           const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  // A failing emit leaves no event behind; those recorded earlier stay.
  if (failing_) return std::unexpected(std::string("emit failed"));
  events_.push_back({std::string(label), std::string(event), payload});
  return {};
}

std::expected<void, std::string> RecordingEmitter::emit_all(std::string_view event,
                                                            const nlohmann::ordered_json& payload) {
  // Takes no lock here: emit_to locks the same mutex, which is not recursive, so holding it would
  // deadlock.
  return emit_to("*", event, payload);
}

std::vector<RecordingEmitter::Event> RecordingEmitter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingEmitter::Event> RecordingEmitter::named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void RecordingEmitter::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void RecordingEmitter::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

}  // namespace orvane::testing
