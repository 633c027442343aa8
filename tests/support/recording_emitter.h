#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_emitter.h"

namespace orvane::testing {

// Keeps every event it is given, in order; can be told to fail.
class RecordingEmitter : public EventEmitter {
 public:
  struct Event {
    std::string target;  // a window label, or "*" for all
    std::string name;
    nlohmann::ordered_json payload;
  };

  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;

  std::vector<Event> events() const;
  std::vector<Event> named(std::string_view name) const;
  void clear();
  void set_failing(bool failing);

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  bool failing_ = false;
};

}  // namespace orvane::testing
