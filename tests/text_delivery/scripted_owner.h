#pragma once
// A CLIPBOARD owner on a thread of the test that behaves as told: it answers
// each conversion (and each INCR chunk) only after a delay, as an owner on a
// busy desktop does (or, with a delay past the test, never), refuses every
// target but TARGETS, or closes its connection without a word when a given
// target is asked for, or after the first chunk of one. Larger items go in
// INCR chunks. It notes when each conversion came (how many it had
// answered by then) and whether it lost the selection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

struct OwnedTarget {
  std::string name;
  std::string type;
  std::string bytes;
};

struct OwnerScript {
  std::vector<OwnedTarget> targets{};
  // Before each answer and each chunk.
  std::chrono::milliseconds delay{0};
  bool refuse = false;
  // Closes the connection when this target is asked for (unanswered), or,
  // for an INCR item, once its first chunk is written.
  std::string vanish_on{};
  bool vanish_mid_transfer = false;
  std::size_t chunk = 256 * 1024;
};

class ScriptedOwner {
 public:
  ScriptedOwner(const std::string& display, OwnerScript script) : script_(std::move(script)) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    incr_ = XInternAtom(d_, "INCR", False);
    XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
    XSync(d_, False);
    if (XGetSelectionOwner(d_, clipboard_) != window_) return;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  ~ScriptedOwner() {
    stop_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
    if (wake_ >= 0) close(wake_);
  }

  bool ready() const { return thread_.joinable(); }
  // It closed its connection as the script said.
  bool gone() const { return gone_; }
  // Conversions asked of it so far.
  int requests() const { return requests_; }
  // For each conversion asked so far, how many it had answered when it came.
  std::vector<int> answered_before_each() const {
    std::lock_guard lock(log_mutex_);
    return answered_before_;
  }
  // Another client took the selection from it.
  bool cleared() const { return cleared_; }
  Window window() const { return window_; }

 private:
  using Clock = std::chrono::steady_clock;

  struct Pending {
    Clock::time_point due;
    XSelectionRequestEvent request{};  // an answer still to give
    // Or the next chunk of a transfer.
    bool chunk = false;
    Window requestor = None;
    Atom property = None;
    std::size_t item = 0, offset = 0;
  };

  const OwnedTarget* find(Atom target, std::size_t& index) {
    char* n = XGetAtomName(d_, target);
    const std::string name = n ? n : "";
    if (n) XFree(n);
    for (index = 0; index < script_.targets.size(); ++index)
      if (script_.targets[index].name == name) return &script_.targets[index];
    return nullptr;
  }

  void vanish() {
    XCloseDisplay(d_);
    d_ = nullptr;
    gone_ = true;
  }

  void answer(const XSelectionRequestEvent& r) {
    const Atom property = r.property == None ? r.target : r.property;
    bool given = false;
    std::size_t index = 0;
    if (r.target == targets_) {
      std::vector<Atom> list = {targets_};
      for (const auto& t : script_.targets) list.push_back(XInternAtom(d_, t.name.c_str(), False));
      XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      given = true;
    } else if (const OwnedTarget* t = find(r.target, index); t && !script_.refuse) {
      if (t->name == script_.vanish_on && !script_.vanish_mid_transfer) return vanish();
      const Atom type = XInternAtom(d_, t->type.c_str(), False);
      if (t->bytes.size() > script_.chunk) {
        XSelectInput(d_, r.requestor, PropertyChangeMask);
        long size = static_cast<long>(t->bytes.size());
        XChangeProperty(d_, r.requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size),
                        1);
        transfers_.push_back({r.requestor, property, index, 0});
      } else {
        XChangeProperty(d_, r.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t->bytes.data()), static_cast<int>(t->bytes.size()));
      }
      given = true;
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = given ? property : None;
    XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
    XFlush(d_);
    std::lock_guard lock(log_mutex_);
    ++answers_;
  }

  void next_chunk(const Pending& p) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& t) { return t.requestor == p.requestor && t.property == p.property; });
    if (it == transfers_.end()) return;
    const OwnedTarget& t = script_.targets[it->item];
    const std::size_t length = std::min(script_.chunk, t.bytes.size() - it->offset);
    XChangeProperty(d_, it->requestor, it->property, XInternAtom(d_, t.type.c_str(), False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.bytes.data() + it->offset), static_cast<int>(length));
    XFlush(d_);
    const bool first = it->offset == 0;
    it->offset += length;
    if (length == 0) transfers_.erase(it);
    if (first && script_.vanish_mid_transfer && t.name == script_.vanish_on) vanish();
  }

  void run() {
    while (!stop_ && d_) {
      while (d_ && XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == SelectionClear) {
          cleared_ = true;
        } else if (e.type == SelectionRequest) {
          {
            std::lock_guard lock(log_mutex_);
            answered_before_.push_back(answers_);
          }
          ++requests_;
          Pending p;
          p.due = Clock::now() + script_.delay;
          p.request = e.xselectionrequest;
          pending_.push_back(p);
        } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
          const bool ours = std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == e.xproperty.window && t.property == e.xproperty.atom;
          });
          if (!ours) continue;
          Pending p;
          p.due = Clock::now() + script_.delay;
          p.chunk = true;
          p.requestor = e.xproperty.window;
          p.property = e.xproperty.atom;
          pending_.push_back(p);
        }
      }
      while (d_ && !pending_.empty() && pending_.front().due <= Clock::now()) {
        const Pending p = pending_.front();
        pending_.pop_front();
        if (p.chunk) next_chunk(p);
        else answer(p.request);
      }
      if (!d_) break;
      int wait = -1;
      if (!pending_.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending_.front().due - Clock::now()).count();
        wait = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
      }
      // Answers flush, which may have queued events the socket no longer shows.
      if (XPending(d_) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, wait);
    }
  }

  struct Transfer {
    Window requestor;
    Atom property;
    std::size_t item;
    std::size_t offset;
  };

  OwnerScript script_;
  Display* d_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None, targets_ = None, incr_ = None;
  std::deque<Pending> pending_;
  std::vector<Transfer> transfers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gone_{false};
  std::atomic<int> requests_{0};
  std::atomic<bool> cleared_{false};
  mutable std::mutex log_mutex_;
  int answers_ = 0;
  std::vector<int> answered_before_;
  int wake_ = -1;
};

}  // namespace orvane::testing
