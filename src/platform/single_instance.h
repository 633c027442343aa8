#pragma once
// One running copy per user session: the first launch holds a lock and
// listens on a socket; a later launch asks it to show itself and ends.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvane {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

struct SingleInstanceClaim {
  // Set when this process is the first: keep it alive for the whole run.
  std::unique_ptr<SingleInstance> primary;
  // True when another copy runs and was asked to show itself.
  bool handed_over = false;
};

// `on_second_launch` runs on the listener's own thread for each later
// launch; the caller moves the work to its event-loop thread.
// `runtime_dir` is $XDG_RUNTIME_DIR (or a per-user fallback).
std::expected<SingleInstanceClaim, std::string> claim_single_instance(const std::filesystem::path& runtime_dir,
                                                                      const std::string& name,
                                                                      std::function<void()> on_second_launch);

// $XDG_RUNTIME_DIR when it is an absolute path, else /tmp/<name>-<uid>.
std::filesystem::path user_runtime_dir(const std::string& fallback_name);

}  // namespace orvane
