/*
 * Runs a small X client on one worker thread: the constructor opens the connection and claims the
 * manager selection, and run() then handles events until the destructor stops it. A SAVE_TARGETS
 * request goes to save(), which fetches every copy through convert() before it replaces kept_,
 * takes CLIPBOARD and replies. Other requests are answered from kept_ by serve(). Test code may
 * read the kept names at the same time, so kept_ is guarded by a mutex. Check ready() before
 * relying on it.
 */
#pragma once
// A clipboard manager as the ICCCM describes one, on a thread of the test:
// it owns CLIPBOARD_MANAGER, and on SAVE_TARGETS converts each target the
// requestor lists (or, without a list, every target CLIPBOARD offers), takes
// CLIPBOARD itself and serves the copies from then on. It keeps no history.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class ClipboardManagerStandIn {
 public:
  // Starts the thread last, once the atoms and the selection are in place. Each early return
  // leaves the thread unstarted, which is what makes ready() false.
  explicit ClipboardManagerStandIn(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
    manager_ = XInternAtom(d_, "CLIPBOARD_MANAGER", False);
    save_targets_ = XInternAtom(d_, "SAVE_TARGETS", False);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    incoming_ = XInternAtom(d_, "STAND_IN_INCOMING", False);
    XSetSelectionOwner(d_, manager_, window_, CurrentTime);
    XSync(d_, False);
    // XSetSelectionOwner reports no failure, so ownership is read back from the server.
    if (XGetSelectionOwner(d_, manager_) != window_) return;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  ~ClipboardManagerStandIn() {
    stop_ = true;
    const std::uint64_t one = 1;
    // The eventfd is never read, so it stays readable: a write that comes before the thread
    // reaches poll() still wakes it.
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
    if (wake_ >= 0) close(wake_);
  }

  bool ready() const { return thread_.joinable(); }
  Window window() const { return window_; }
  // The targets of the last copy taken over (names).
  std::vector<std::string> kept_targets() {
    // The names come out in the map's sorted order, not the order offered, and there are none once
    // another client has taken CLIPBOARD.
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, item] : kept_) out.push_back(name);
    return out;
  }

 private:
  struct Item {
    Atom type;
    int format;
    std::string bytes;
  };

  std::string name_of(Atom a) {
    char* n = XGetAtomName(d_, a);
    std::string out = n ? n : "";
    if (n) XFree(n);
    return out;
  }

  std::vector<Atom> atoms_in(Window w, Atom property) {
    std::vector<Atom> out;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // A property of another type comes back with no items, so the result is empty and save() asks
    // the owner for its TARGETS instead.
    if (XGetWindowProperty(d_, w, property, 0, 4096, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      auto* list = reinterpret_cast<Atom*>(data);
      out.assign(list, list + count);
    }
    if (data) XFree(data);
    return out;
  }

  // One target of the current CLIPBOARD owner (no INCR: the tests copy little).
  std::optional<Item> convert(Atom target) {
    // Clears what an earlier conversion may have left, so that the property read below belongs to
    // this answer.
    XDeleteProperty(d_, window_, incoming_);
    XConvertSelection(d_, clipboard_, target, incoming_, window_, CurrentTime);
    XFlush(d_);
    // Only an owner that is gone takes this long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        // A late answer to an earlier conversion that timed out has another target and is passed
        // over.
        if (e.type != SelectionNotify || e.xselection.target != target) continue;
        if (e.xselection.property == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::optional<Item> item;
        if (XGetWindowProperty(d_, window_, incoming_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            type != None) {
          // Xlib hands format 32 data back as an array of long, whatever the size of long. With
          // 8-byte longs, 3 atoms are 3 * 8 = 24 bytes, not 12.
          const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
          item = Item{type, format, std::string(reinterpret_cast<char*>(data), count * unit)};
        }
        if (data) XFree(data);
        return item;
      }
      // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    }
  }

  void save(const XSelectionRequestEvent& request) {
    std::vector<Atom> wanted;
    if (request.property != None) wanted = atoms_in(request.requestor, request.property);
    if (wanted.empty()) {
      if (auto list = convert(targets_)) {
        auto* atoms = reinterpret_cast<const Atom*>(list->bytes.data());
        wanted.assign(atoms, atoms + list->bytes.size() / sizeof(Atom));
      }
    }
    std::map<std::string, Item> copies;
    for (Atom target : wanted) {
      const std::string name = name_of(target);
      // These are answered afresh by an owner or ask it to act; they hold no content to keep.
      if (name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS") continue;
      // A target that is refused or times out is left out, and the others are still kept.
      if (auto item = convert(target)) copies[name] = std::move(*item);
    }
    {
      // Locked for the swap alone, so kept_targets() need not wait for slow conversions.
      std::lock_guard lock(mutex_);
      kept_ = std::move(copies);
    }
    // Must follow the conversions, since from here on CLIPBOARD requests come to this window. It
    // goes before the reply, so a requestor that sees the reply finds the selection already taken.
    XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    // None would mean refusal, so a request without a property is answered with the SAVE_TARGETS
    // atom.
    reply.xselection.property = request.property == None ? save_targets_ : request.property;
    reply.xselection.time = request.time;
    XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
    XFlush(d_);
  }

  // Writes the property only; run() sends the notice, and turns false into a refusal.
  bool serve(const XSelectionRequestEvent& request, Atom property) {
    std::lock_guard lock(mutex_);
    if (request.selection != clipboard_ || kept_.empty()) return false;
    if (request.target == targets_) {
      std::vector<Atom> list = {targets_};
      for (const auto& [name, item] : kept_) list.push_back(XInternAtom(d_, name.c_str(), False));
      XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    auto it = kept_.find(name_of(request.target));
    if (it == kept_.end()) return false;
    // Turns bytes back into the item count XChangeProperty expects: 24 bytes of format 32 with
    // 8-byte longs give 3.
    const std::size_t unit = it->second.format == 32 ? sizeof(long) : it->second.format == 16 ? sizeof(short) : 1;
    XChangeProperty(d_, request.requestor, property, it->second.type, it->second.format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->second.bytes.data()),
                    static_cast<int>(it->second.bytes.size() / unit));
    return true;
  }

  void run() {
    while (!stop_) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
          std::lock_guard lock(mutex_);
          kept_.clear();
        } else if (e.type == SelectionRequest) {
          const auto& r = e.xselectionrequest;
          if (r.selection == manager_ && r.target == save_targets_) {
            save(r);
            // save() has already sent its own reply; going on would send a second.
            continue;
          }
          // An older requestor may give no property; ICCCM then has the target's atom serve as its
          // name.
          const Atom property = r.property == None ? r.target : r.property;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = r.requestor;
          reply.xselection.selection = r.selection;
          reply.xselection.target = r.target;
          reply.xselection.time = r.time;
          reply.xselection.property = serve(r, property) ? property : None;
          XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
          XFlush(d_);
        }
      }
      // Replies flush, which may have queued events the socket no longer shows.
      if (XPending(d_) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, -1);
    }
  }

  // Used by the thread alone from its start until the destructor has joined it, so Xlib calls need
  // no lock.
  Display* d_ = nullptr;
  Window window_ = None;
  Atom manager_ = None, save_targets_ = None, clipboard_ = None, targets_ = None, incoming_ = None;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int wake_ = -1;
  std::mutex mutex_;
  std::map<std::string, Item> kept_;
};

}  // namespace orvane::testing
