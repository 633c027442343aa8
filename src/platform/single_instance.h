#pragma once
// One running copy per user session: the first launch holds a lock and
// listens on a socket; a later launch asks it to show itself and ends. A
// copy that is ending tells a later launch so, and that launch waits for it
// to end and becomes the running copy itself.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvane {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // This copy is ending: later launches, and those not yet served, are told
  // to wait for its end instead of handing over to it.
  virtual void end_serving() = 0;
};

struct SingleInstanceClaim {
  // Set when this process is the first: keep it alive for the whole run.
  std::unique_ptr<SingleInstance> primary;
  // True when another copy runs and has shown itself.
  bool handed_over = false;
};

// Called once this copy has shown itself for a later launch, on any thread;
// only then does that launch end.
using LaunchServed = std::function<void()>;

// `on_second_launch` runs on the listener's own thread for each later
// launch; the caller moves the work to its event-loop thread and calls the
// `LaunchServed` it is given when done.
// `runtime_dir` is $XDG_RUNTIME_DIR (or a per-user fallback).
std::expected<SingleInstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& runtime_dir, const std::string& name,
    std::function<void(LaunchServed served)> on_second_launch);

// $XDG_RUNTIME_DIR when it is an absolute path, else /tmp/<name>-<uid>.
std::filesystem::path user_runtime_dir(const std::string& fallback_name);

}  // namespace orvane
