#pragma once
// Carries a later launch's request to the running copy's handler. A later
// launch may arrive before the windows exist; it is served once they do.
#include <functional>
#include <mutex>

namespace orvane {

class SecondLaunchRelay {
 public:
  // On the single-instance listener's thread.
  void arrived() {
    std::lock_guard lock(mutex_);
    if (handler_) {
      handler_();
    } else {
      pending_ = true;
    }
  }
  void attach(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    if (pending_) handler_();
    pending_ = false;
  }
  // Before what the handler refers to goes.
  void detach() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::function<void()> handler_;
  bool pending_ = false;
};

}  // namespace orvane
