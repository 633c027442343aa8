#pragma once
// Carries a later launch's request to the running copy's handler. A later
// launch may arrive before the windows exist; it is served once they do.
// One that is never served (the copy ends first) is answered by the ending.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/single_instance.h"

namespace orvane {

class SecondLaunchRelay {
 public:
  using Handler = std::function<void(LaunchServed)>;

  // On the single-instance listener's thread.
  void arrived(LaunchServed served) {
    std::lock_guard lock(mutex_);
    if (handler_) {
      handler_(std::move(served));
    } else if (!detached_) {
      pending_.push_back(std::move(served));
    }
    // Detached, the copy is ending: its ending answers the launch.
  }
  void attach(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    for (auto& served : std::exchange(pending_, {})) handler_(std::move(served));
  }
  // Before what the handler refers to goes.
  void detach() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    detached_ = true;
    pending_.clear();
  }

 private:
  std::mutex mutex_;
  Handler handler_;
  bool detached_ = false;
  std::vector<LaunchServed> pending_;
};

}  // namespace orvane
