#pragma once
// A mutex that remembers a holder which unwound through an exception, so
// later takers see the lock as poisoned (standard mutexes forget this).
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace orvane {

inline constexpr const char* kPoisonedStateText = "アプリケーションの状態を読み取れませんでした。";

template <class T>
class PoisonableMutex {
 public:
  // Holds the lock. Also handed out when poisoned, so the caller can see
  // the record and release it; poisoned() tells the two apart.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }
    bool poisoned() const { return poisoned_at_take_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    void unlock() {
      if (lock_.owns_lock()) lock_.unlock();
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner)
        : owner_(owner),
          lock_(owner->mutex_),
          exceptions_(std::uncaught_exceptions()),
          poisoned_at_take_(owner->poisoned_.load(std::memory_order_acquire)) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool poisoned_at_take_;
  };

  template <class... Args>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  Guard lock() { return Guard(this); }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// Release a poisoned guard and give the user's text for it. One function for
// the state lock, one for the other process-wide locks, as callers name them.
template <class G>
std::string poisoned_state_error(G&& guard) {
  guard.unlock();
  return kPoisonedStateText;
}
template <class G>
std::string poisoned_lock_error(G&& guard) {
  guard.unlock();
  return kPoisonedStateText;
}

}  // namespace orvane
