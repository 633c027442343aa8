#include "text_delivery/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "text_delivery/x11/x11_clients.h"
#include "text_delivery/x11/x11_errors.h"

namespace orvane::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kSecretHint = "x-kde-passwordManagerHint";
constexpr const char* kPlainUtf8 = "text/plain;charset=utf-8";

// How long an INCR transfer may wait for its requestor between chunks.
constexpr auto kIncrIdle = 5s;
// How long a request the server answers itself may take: only a server
// that is gone takes this long.
constexpr auto kServerAnswer = 30s;

std::size_t unit_size(int format) { return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1; }

bool is_text_target(const std::string& name) {
  return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == kPlainUtf8 || name == "text/plain";
}

// Waits for `fd` to be readable until `deadline`.
bool wait_readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(left)) > 0;
}

// The next event on `display` that `match` accepts, until `deadline`; others
// are dropped (the reader's window gets nothing else it needs).
template <class Match>
bool next_event(Display* display, XEvent& event, Clock::time_point deadline, Match&& match) {
  while (true) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (match(event)) return true;
    }
    if (!wait_readable(ConnectionNumber(display), deadline)) return false;
  }
}

// A whole property, deleted once read; none when it is missing.
std::optional<ClipboardItem> read_property(Display* display, Window window, Atom property) {
  ClipboardItem item;
  long offset = 0;
  while (true) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // 1 MiB of 32-bit units per round.
    if (XGetWindowProperty(display, window, property, offset, 1 << 18, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
      return std::nullopt;
    }
    if (type == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    const std::size_t bytes = count * unit_size(format);
    item.bytes.append(reinterpret_cast<const char*>(data), bytes);
    if (data) XFree(data);
    if (item.type.empty()) {
      char* name = XGetAtomName(display, type);
      item.type = name ? name : "";
      if (name) XFree(name);
      item.format = format;
    }
    // The offset counts 32-bit units of the server's form.
    offset += static_cast<long>(count * static_cast<unsigned long>(format) / 32);
    if (after == 0) break;
  }
  XDeleteProperty(display, window, property);
  return item;
}

}  // namespace

ClipboardContent text_content(const std::string& text, bool secret) {
  ClipboardContent content;
  content.secret = secret;
  for (const char* target : {"UTF8_STRING", kPlainUtf8, "STRING"})
    content.items.push_back({target, target == std::string("STRING") ? "STRING" : target, 8, text});
  content.items[0].type = "UTF8_STRING";
  return content;
}

struct X11Clipboard::Impl {
  ClipboardLimits limits;

  // The owner's connection and window, used by the owner thread alone.
  Display* owner_display = nullptr;
  Window owner = None;
  int wake_fd = -1;
  std::thread owner_thread;

  // The reader's connection and window; `reader_mutex` serialises its users.
  std::mutex reader_mutex;
  Display* reader_display = nullptr;
  Window reader = None;

  Atom clipboard = None, primary = XA_PRIMARY, targets = None, timestamp = None, multiple = None, incr = None,
       atom_pair = None;
  Atom utf8 = None, hint = None, transfer = None, time_probe = None, manager = None, save_targets = None;

  // One selection as we hold it.
  struct Held {
    bool owned = false;
    std::uint64_t serial = 0;
    std::vector<TextFetch> fetches;  // the text conversions served, oldest first
    Time owned_since = CurrentTime;
    std::shared_ptr<const ClipboardContent> content;
  };

  // Guards what the callers and the owner thread share.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> commands;
  bool stopping = false;
  std::uint64_t last_serial = 0;
  Held held[2];

  Atom atom_of(Selection which) const { return which == Selection::Primary ? primary : clipboard; }
  static std::size_t index_of(Selection which) { return which == Selection::Primary ? 1 : 0; }
  // The selection a request or event is about; none for others.
  Held* held_for(Atom selection) {
    if (selection == clipboard) return &held[0];
    if (selection == primary) return &held[1];
    return nullptr;
  }
  Held* held_by(std::uint64_t which) {
    for (auto& h : held)
      if (h.serial == which) return &h;
    return nullptr;
  }

  // INCR transfers in progress (owner thread only).
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    int format;
    std::shared_ptr<const ClipboardContent> content;
    std::size_t item;
    std::size_t offset;
    Clock::time_point last;
  };
  std::vector<Transfer> transfers;
  std::size_t chunk_bytes = 0;

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake();
    if (owner_thread.joinable()) owner_thread.join();
    if (owner_display) {
      stop_swallowing_errors_of(owner_display);
      XCloseDisplay(owner_display);
    }
    if (reader_display) {
      stop_swallowing_errors_of(reader_display);
      XCloseDisplay(reader_display);
    }
    if (wake_fd >= 0) close(wake_fd);
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd >= 0) (void)!write(wake_fd, &one, sizeof one);
  }

  // Runs `body` on the owner thread and waits for it.
  template <class R>
  R on_owner(std::function<R()> body) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(body));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex);
      commands.push_back([task] { (*task)(); });
    }
    wake();
    return result.get();
  }

  // --- owner thread ---

  void run_owner() {
    pollfd fds[2] = {{ConnectionNumber(owner_display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (true) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        todo.swap(commands);
      }
      for (auto& command : todo) command();
      while (XPending(owner_display) > 0) {
        XEvent event;
        XNextEvent(owner_display, &event);
        handle_owner_event(event);
      }
      drop_stale_transfers();
      // The wait must follow a look at Xlib's queue that found it empty:
      // any X call in between, a flush too, may move events that came
      // meanwhile off the socket into the queue, where poll no longer sees
      // them, and a requestor would wait for an answer until the next event.
      if (XPending(owner_display) > 0) continue;
      (void)poll(fds, 2, transfers.empty() ? -1 : 1000);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!read(wake_fd, &count, sizeof count);
      }
    }
  }

  std::uint64_t take_ownership(Selection which, std::shared_ptr<const ClipboardContent> next, Time time) {
    const Atom selection = atom_of(which);
    XSetSelectionOwner(owner_display, selection, owner, time);
    if (XGetSelectionOwner(owner_display, selection) != owner) return 0;
    std::lock_guard lock(mutex);
    Held& h = held[index_of(which)];
    h.owned = true;
    h.owned_since = time;
    h.content = std::move(next);
    h.fetches.clear();
    h.serial = ++last_serial;
    changed.notify_all();
    return h.serial;
  }

  // The selection that ownership `which` took, while it still holds it.
  std::optional<Selection> holding(std::uint64_t which) {
    Selection selection;
    {
      std::lock_guard lock(mutex);
      Held* h = which == 0 ? nullptr : held_by(which);
      if (!h || !h->owned) return std::nullopt;
      selection = h == &held[1] ? Selection::Primary : Selection::Clipboard;
    }
    if (XGetSelectionOwner(owner_display, atom_of(selection)) != owner) return std::nullopt;
    return selection;
  }
  bool holds(std::uint64_t which) { return holding(which).has_value(); }

  void handle_owner_event(const XEvent& event) {
    if (event.type == SelectionClear) {
      std::lock_guard lock(mutex);
      if (Held* h = held_for(event.xselectionclear.selection)) {
        h->owned = false;
        h->content.reset();
        changed.notify_all();
      }
    } else if (event.type == SelectionRequest) {
      answer(event.xselectionrequest);
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      continue_transfer(event.xproperty.window, event.xproperty.atom);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = owner_display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Clients of the old convention name no property: use the target.
    const Atom property = request.property == None ? request.target : request.property;
    reply.xselection.property = serve(request, property) ? property : None;
    XSendEvent(owner_display, request.requestor, False, NoEventMask, &reply);
    XSync(owner_display, False);
    (void)take_last_error(owner_display);
  }

  bool serve(const XSelectionRequestEvent& request, Atom property) {
    std::shared_ptr<const ClipboardContent> served;
    Time since;
    {
      std::lock_guard lock(mutex);
      Held* h = held_for(request.selection);
      if (!h || !h->owned || !h->content) return false;
      served = h->content;
      since = h->owned_since;
    }
    if (request.time != CurrentTime && since != CurrentTime && request.time < since) return false;
    if (request.target == targets) {
      std::vector<Atom> list = {targets, timestamp};
      if (served->secret) list.push_back(hint);
      for (const auto& item : served->items) list.push_back(XInternAtom(owner_display, item.target.c_str(), False));
      XChangeProperty(owner_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    if (request.target == timestamp) {
      long value = static_cast<long>(since);
      XChangeProperty(owner_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
      return true;
    }
    if (request.target == hint && served->secret) {
      static const char secret[] = "secret";
      XChangeProperty(owner_display, request.requestor, property, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(secret), 6);
      return true;
    }
    char* name = XGetAtomName(owner_display, request.target);
    const std::string target = name ? name : "";
    if (name) XFree(name);
    for (std::size_t i = 0; i < served->items.size(); ++i) {
      const auto& item = served->items[i];
      if (item.target != target) continue;
      if (is_text_target(target)) {
        // Asked now: the requestor's window, and its process, may be gone
        // once it has the text.
        TextFetch fetch{request.requestor, client_owning(owner_display, request.requestor).value_or(XClient{})};
        if (fetch.client.pid > 0) fetch.client.lineage = lineage_of(fetch.client.pid);
        (void)take_last_error(owner_display);
        std::lock_guard lock(mutex);
        // Counted for the ownership that served it, if it still holds.
        if (Held* h = held_for(request.selection); h && h->content == served) h->fetches.push_back(std::move(fetch));
        changed.notify_all();
      }
      const Atom type = XInternAtom(owner_display, item.type.c_str(), False);
      if (item.bytes.size() > chunk_bytes) return start_transfer(request.requestor, property, type, served, i);
      XChangeProperty(owner_display, request.requestor, property, type, item.format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(item.bytes.data()),
                      static_cast<int>(item.bytes.size() / unit_size(item.format)));
      return true;
    }
    return false;
  }

  bool start_transfer(Window requestor, Atom property, Atom type, std::shared_ptr<const ClipboardContent> served,
                      std::size_t item) {
    XSelectInput(owner_display, requestor, PropertyChangeMask);
    long size = static_cast<long>(served->items[item].bytes.size());
    XChangeProperty(owner_display, requestor, property, incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    transfers.push_back(
        {requestor, property, type, served->items[item].format, std::move(served), item, 0, Clock::now()});
    return true;
  }

  void continue_transfer(Window requestor, Atom property) {
    auto it = std::find_if(transfers.begin(), transfers.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == transfers.end()) return;
    const std::string& bytes = it->content->items[it->item].bytes;
    const std::size_t unit = unit_size(it->format);
    const std::size_t length = std::min(chunk_bytes / unit * unit, bytes.size() - it->offset);
    XChangeProperty(owner_display, requestor, property, it->type, it->format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data() + it->offset), static_cast<int>(length / unit));
    it->offset += length;
    it->last = Clock::now();
    // The empty chunk written last ends the transfer.
    if (length == 0) {
      XSelectInput(owner_display, requestor, NoEventMask);
      transfers.erase(it);
    }
    XSync(owner_display, False);
    if (take_last_error(owner_display) != 0) {
      auto gone = std::find_if(transfers.begin(), transfers.end(),
                               [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
      if (gone != transfers.end()) transfers.erase(gone);
    }
  }

  void drop_stale_transfers() {
    const auto now = Clock::now();
    std::erase_if(transfers, [&](const Transfer& t) { return now - t.last > kIncrIdle; });
  }

  // --- reader ---

  // The XFixes event base, or -1 when the server has no XFixes (then only
  // the bound of a read or save ends a conversion its owner never answers).
  int xfixes_event = -1;

  // While it lives, the reader hears of every change of `selection`'s owner
  // (set, its window destroyed, its client gone), so that a read ends or
  // starts again as soon as the owner it waits for is no longer there.
  struct OwnerWatch {
    OwnerWatch(Impl& impl, Atom selection) : impl(impl), selection(selection) {
      if (impl.xfixes_event >= 0)
        XFixesSelectSelectionInput(impl.reader_display, impl.reader, selection, kOwnerChanges);
      // What earlier reads left queued is dropped; the owner is read only
      // after this, so nothing that happens from here is missed.
      XSync(impl.reader_display, True);
    }
    ~OwnerWatch() {
      if (impl.xfixes_event >= 0) XFixesSelectSelectionInput(impl.reader_display, impl.reader, selection, 0);
    }
    OwnerWatch(const OwnerWatch&) = delete;
    OwnerWatch& operator=(const OwnerWatch&) = delete;

    static constexpr unsigned long kOwnerChanges = XFixesSetSelectionOwnerNotifyMask |
                                                   XFixesSelectionWindowDestroyNotifyMask |
                                                   XFixesSelectionClientCloseNotifyMask;
    Impl& impl;
    Atom selection;
  };

  Time reader_time() {
    XChangeProperty(reader_display, reader, time_probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(reader_display);
    XEvent event;
    // The server answers this itself; the bound is for a server gone.
    if (next_event(reader_display, event, Clock::now() + kServerAnswer, [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == reader && e.xproperty.atom == time_probe;
        }))
      return event.xproperty.time;
    return CurrentTime;
  }

  // Atoms the reader keeps at hand.
  Atom plain_utf8 = None;
  std::vector<Atom> never_saved;

  // The reader window's properties that answers are written into, one for
  // each conversion of a read; taken in turn across reads, so that a late
  // answer to an abandoned read lands where nothing waits for it.
  std::vector<Atom> properties;
  std::size_t next_property = 0;
  std::size_t taken_in_read = 0;

  Atom take_property() {
    // More conversions in one read than there are properties: a new one,
    // so that no two of them share a property.
    if (taken_in_read++ >= properties.size()) {
      const std::string name = "ORVANE_CLIPBOARD_" + std::to_string(properties.size());
      properties.push_back(XInternAtom(reader_display, name.c_str(), False));
      return properties.back();
    }
    const Atom a = properties[next_property];
    next_property = (next_property + 1) % properties.size();
    return a;
  }

  // One conversion asked of an owner.
  struct Ask {
    Atom target = None;
    Atom property = None;
    enum class State { Waiting, Incoming, Answered, Dropped } state = State::Waiting;
    std::optional<ClipboardItem> item;  // the answer; none when refused
    bool open() const { return state == State::Waiting || state == State::Incoming; }
  };

  // What is read from the owner of one selection. Every conversion goes out
  // at once: TARGETS with the texts (and the secret hint) that nearly every
  // owner offers, and the moment TARGETS comes back, all else it names that
  // a save keeps. A slow owner so delays the read by its delay once (twice
  // for what only its TARGETS names), not once for every target.
  struct Reading {
    Reading(Impl& impl, Atom selection, bool whole) : watch(impl, selection), whole(whole) {}
    OwnerWatch watch;
    // Every target the owner offers (a save), or the text alone.
    bool whole;
    std::vector<Ask> asks;
    // TARGETS' answer, once it came (empty when refused).
    std::optional<std::vector<Atom>> offered;
    bool changed = false;
    // Past the byte bound: only the text is kept.
    bool text_only = false;
    enum class End { Open, Ours, Vacant } end = End::Open;

    Ask* find(Atom target) {
      for (auto& a : asks)
        if (a.target == target && a.state != Ask::State::Dropped) return &a;
      return nullptr;
    }
    bool finished() const {
      return end != End::Open ||
             (offered && std::none_of(asks.begin(), asks.end(), [](const Ask& a) { return a.open(); }));
    }
  };

  void ask(Reading& r, Atom target) {
    Ask a;
    a.target = target;
    a.property = take_property();
    XDeleteProperty(reader_display, reader, a.property);
    XConvertSelection(reader_display, r.watch.selection, target, a.property, reader, CurrentTime);
    r.asks.push_back(std::move(a));
  }

  // Starts `r` over with the selection's current owner: nothing to read when
  // there is none or it is us.
  void begin(Reading& r) {
    r.asks.clear();
    r.offered.reset();
    r.text_only = false;
    r.end = Reading::End::Open;
    const Window now = XGetSelectionOwner(reader_display, r.watch.selection);
    if (now == None || now == owner) {
      r.end = now == None ? Reading::End::Vacant : Reading::End::Ours;
      return;
    }
    ask(r, targets);
    ask(r, utf8);
    if (r.whole) {
      ask(r, plain_utf8);
      ask(r, XA_STRING);
    }
    ask(r, hint);
  }

  // TARGETS came back: what it does not name is not the owner's to give,
  // and what else it names (for a save) is asked now.
  void take_targets(Reading& r, const std::optional<ClipboardItem>& item) {
    std::vector<Atom> offered;
    if (item && item->format == 32) {
      const std::size_t count = item->bytes.size() / sizeof(long);
      for (std::size_t i = 0; i < count; ++i) {
        long value;
        std::memcpy(&value, item->bytes.data() + i * sizeof(long), sizeof(long));
        offered.push_back(static_cast<Atom>(value));
      }
    }
    const auto named = [&](Atom a) { return std::find(offered.begin(), offered.end(), a) != offered.end(); };
    for (auto& a : r.asks)
      if (a.target != targets && !named(a.target)) a.state = Ask::State::Dropped;
    r.offered = std::move(offered);
    if (!r.whole || r.text_only) return;
    for (Atom target : *r.offered) {
      if (target == None || std::find(never_saved.begin(), never_saved.end(), target) != never_saved.end()) continue;
      if (!r.find(target)) ask(r, target);
    }
    XFlush(reader_display);
  }

  // Past the byte bound a save keeps only the text, and a read nothing of
  // a text larger than that.
  void keep_within_bound(Reading& r) {
    std::size_t total = 0;
    for (const auto& a : r.asks)
      if (a.state != Ask::State::Dropped && a.item && a.target != targets && a.target != hint)
        total += a.item->bytes.size();
    if (total <= limits.save_bytes) return;
    r.text_only = true;
    for (auto& a : r.asks) {
      const bool text = a.target == utf8 && a.item && a.item->bytes.size() <= limits.save_bytes;
      if (!text && a.target != targets && a.target != hint) a.state = Ask::State::Dropped;
    }
  }

  void answered(Reading& r, Ask& a, std::optional<ClipboardItem> item) {
    a.state = Ask::State::Answered;
    a.item = std::move(item);
    if (a.target == targets) take_targets(r, a.item);
    keep_within_bound(r);
  }

  void take_event(const XEvent& e, const std::vector<Reading*>& readings) {
    if (xfixes_event >= 0 && e.type == xfixes_event + XFixesSelectionNotify) {
      const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      for (Reading* r : readings)
        if (r->watch.selection == change.selection) r->changed = true;
      return;
    }
    if (e.type == SelectionNotify && e.xselection.requestor == reader) {
      const XSelectionEvent& s = e.xselection;
      for (Reading* r : readings) {
        if (r->watch.selection != s.selection || r->end != Reading::End::Open) continue;
        // A refusal names no property; an answer names the one asked for.
        auto a = std::find_if(r->asks.begin(), r->asks.end(), [&](const Ask& x) {
          return x.state == Ask::State::Waiting && x.target == s.target &&
                 (s.property == None || s.property == x.property);
        });
        if (a == r->asks.end()) return;
        if (s.property == None) return answered(*r, *a, std::nullopt);
        auto item = read_property(reader_display, reader, a->property);
        // Its deletion above asks the owner for the first chunk.
        if (item && item->type == "INCR") {
          a->state = Ask::State::Incoming;
          a->item = ClipboardItem{};
          return;
        }
        return answered(*r, *a, std::move(item));
      }
      return;
    }
    if (e.type == PropertyNotify && e.xproperty.window == reader && e.xproperty.state == PropertyNewValue) {
      for (Reading* r : readings) {
        for (auto& a : r->asks) {
          if (a.state != Ask::State::Incoming || a.property != e.xproperty.atom) continue;
          auto chunk = read_property(reader_display, reader, a.property);
          if (!chunk) return;
          if (a.item->type.empty()) {
            a.item->type = chunk->type;
            a.item->format = chunk->format;
          }
          // The empty chunk ends it.
          if (chunk->bytes.empty()) return answered(*r, a, std::move(a.item));
          a.item->bytes += chunk->bytes;
          keep_within_bound(*r);
          return;
        }
      }
    }
  }

  // Reads `readings` until each has all it waits for or `deadline`; one
  // whose owner changes starts again with the new one.
  void read_all(const std::vector<Reading*>& readings, Clock::time_point deadline) {
    taken_in_read = 0;
    for (Reading* r : readings) begin(*r);
    XFlush(reader_display);
    while (true) {
      while (XPending(reader_display) > 0) {
        XEvent event;
        XNextEvent(reader_display, &event);
        take_event(event, readings);
      }
      bool again = false;
      for (Reading* r : readings) {
        if (!r->changed) continue;
        r->changed = false;
        again = true;
        // Gone midway, with no one in its place: what it gave is all there is.
        if (r->end == Reading::End::Open && r->offered &&
            XGetSelectionOwner(reader_display, r->watch.selection) == None) {
          r->end = Reading::End::Vacant;
          continue;
        }
        begin(*r);
      }
      // The owner's look may have queued events: Xlib's queue is read again.
      if (again) {
        XFlush(reader_display);
        // An owner that keeps changing does not stretch the bound.
        if (Clock::now() >= deadline) return;
        continue;
      }
      // The wait follows a look at Xlib's queue that found it empty.
      if (std::all_of(readings.begin(), readings.end(), [](const Reading* r) { return r->finished(); })) return;
      if (!wait_readable(ConnectionNumber(reader_display), deadline)) return;
    }
  }

  // The copy `r` read, as it will be served again; none when it gave
  // nothing.
  std::optional<ClipboardContent> content_of(Reading& r, Selection which) {
    if (r.end == Reading::End::Ours) {
      if (auto mine = own_content_if_owner(which)) return **mine;
      return std::nullopt;
    }
    if (!r.offered || r.offered->empty()) return std::nullopt;
    ClipboardContent saved;
    if (std::find(r.offered->begin(), r.offered->end(), hint) != r.offered->end()) {
      const Ask* a = r.find(hint);
      // An owner that names the hint but does not answer it is taken at its word.
      saved.secret = !a || !a->item || a->item->bytes == "secret";
    }
    // The text first: it is what stays when the rest is too large.
    std::vector<Atom> order = *r.offered;
    std::stable_partition(order.begin(), order.end(), [&](Atom a) { return a == utf8; });
    std::size_t total = 0;
    for (Atom target : order) {
      if (std::find(never_saved.begin(), never_saved.end(), target) != never_saved.end()) continue;
      Ask* a = r.find(target);
      // Refused, unfinished, or larger than one answer can be: skipped.
      if (!a || a->state != Ask::State::Answered || !a->item || a->item->type == "INCR") continue;
      char* name = XGetAtomName(reader_display, target);
      if (!name) continue;
      const std::string target_name = name;
      XFree(name);
      if (std::any_of(saved.items.begin(), saved.items.end(),
                      [&](const ClipboardItem& i) { return i.target == target_name; }))
        continue;
      if (total + a->item->bytes.size() > limits.save_bytes) {
        r.text_only = true;
        break;
      }
      total += a->item->bytes.size();
      ClipboardItem item = *a->item;
      item.target = target_name;
      saved.items.push_back(std::move(item));
    }
    if (r.text_only) {
      auto text = std::find_if(saved.items.begin(), saved.items.end(),
                               [](const ClipboardItem& i) { return i.target == "UTF8_STRING"; });
      if (text == saved.items.end()) return std::nullopt;
      return text_content(text->bytes, saved.secret);
    }
    if (saved.items.empty()) return std::nullopt;
    return saved;
  }

  // Our own content, when we are the owner: no round trip through the server.
  std::optional<std::shared_ptr<const ClipboardContent>> own_content_if_owner(Selection which) {
    if (XGetSelectionOwner(reader_display, atom_of(which)) != owner) return std::nullopt;
    std::lock_guard lock(mutex);
    const Held& h = held[index_of(which)];
    if (!h.owned || !h.content) return std::nullopt;
    return h.content;
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Clipboard::~X11Clipboard() { (void)hand_to_manager(impl_->limits.hand_over); }

std::expected<std::unique_ptr<X11Clipboard>, std::string> X11Clipboard::open(const char* display_name,
                                                                             ClipboardLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->owner_display = XOpenDisplay(display_name);
  impl->reader_display = impl->owner_display ? XOpenDisplay(display_name) : nullptr;
  if (!impl->owner_display || !impl->reader_display)
    return std::unexpected(std::string("cannot open the X display ") + XDisplayName(display_name));
  swallow_errors_of(impl->owner_display);
  swallow_errors_of(impl->reader_display);
  auto make_window = [](Display* d) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    return w;
  };
  impl->owner = make_window(impl->owner_display);
  impl->reader = make_window(impl->reader_display);
  Display* d = impl->reader_display;
  impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
  impl->targets = XInternAtom(d, "TARGETS", False);
  impl->timestamp = XInternAtom(d, "TIMESTAMP", False);
  impl->multiple = XInternAtom(d, "MULTIPLE", False);
  impl->incr = XInternAtom(d, "INCR", False);
  impl->atom_pair = XInternAtom(d, "ATOM_PAIR", False);
  impl->utf8 = XInternAtom(d, "UTF8_STRING", False);
  impl->hint = XInternAtom(d, kSecretHint, False);
  impl->manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  impl->save_targets = XInternAtom(d, "SAVE_TARGETS", False);
  impl->transfer = XInternAtom(d, "ORVANE_CLIPBOARD", False);
  impl->time_probe = XInternAtom(d, "ORVANE_TIME", False);
  impl->plain_utf8 = XInternAtom(d, kPlainUtf8, False);
  impl->never_saved = {impl->targets,
                       impl->timestamp,
                       impl->multiple,
                       impl->hint,
                       impl->save_targets,
                       XInternAtom(d, "DELETE", False),
                       XInternAtom(d, "INSERT_SELECTION", False),
                       XInternAtom(d, "INSERT_PROPERTY", False)};
  {
    // Enough for the conversions of a save of both selections from owners
    // that offer many targets; more are made when needed.
    constexpr std::size_t kProperties = 64;
    std::vector<std::string> names(kProperties);
    std::vector<char*> pointers(kProperties);
    for (std::size_t i = 0; i < kProperties; ++i) {
      names[i] = "ORVANE_CLIPBOARD_" + std::to_string(i);
      pointers[i] = names[i].data();
    }
    impl->properties.resize(kProperties);
    XInternAtoms(d, pointers.data(), static_cast<int>(pointers.size()), False, impl->properties.data());
  }
  // How a conversion hears that its owner is gone.
  int xfixes_error = 0, major = 5, minor = 0;
  if (!XFixesQueryExtension(d, &impl->xfixes_event, &xfixes_error) || !XFixesQueryVersion(d, &major, &minor) ||
      major < 1)
    impl->xfixes_event = -1;
  // Property writes above the request size the server takes from every
  // client go in INCR chunks.
  impl->chunk_bytes = static_cast<std::size_t>(XMaxRequestSize(impl->owner_display)) * 4 - 1024;
  XSync(impl->reader_display, False);
  XSync(impl->owner_display, False);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  Impl* raw = impl.get();
  impl->owner_thread = std::thread([raw] { raw->run_owner(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

std::optional<std::string> X11Clipboard::read_text() {
  std::lock_guard lock(impl_->reader_mutex);
  if (auto mine = impl_->own_content_if_owner(Selection::Clipboard)) {
    if ((*mine)->secret) return std::nullopt;
    for (const auto& item : (*mine)->items)
      if (item.target == "UTF8_STRING") return item.bytes;
    return std::nullopt;
  }
  Impl::Reading r(*impl_, impl_->clipboard, false);
  impl_->read_all({&r}, Clock::now() + impl_->limits.read_total);
  if (!r.finished() || r.end == Impl::Reading::End::Ours || !r.offered) return std::nullopt;
  const auto& offered = *r.offered;
  if (std::find(offered.begin(), offered.end(), impl_->hint) != offered.end()) {
    const Impl::Ask* a = r.find(impl_->hint);
    if (!a || !a->item || a->item->bytes == "secret") return std::nullopt;
  }
  const Impl::Ask* text = r.find(impl_->utf8);
  if (!text || text->state != Impl::Ask::State::Answered || !text->item) return std::nullopt;
  return text->item->bytes;
}

std::expected<std::optional<ClipboardContent>, Unanswered> X11Clipboard::save(Selection which) {
  auto saved = save(std::vector<Selection>{which});
  if (!saved) return std::unexpected(saved.error());
  return std::move(saved->front());
}

std::expected<std::vector<std::optional<ClipboardContent>>, Unanswered> X11Clipboard::save(
    const std::vector<Selection>& which) {
  std::lock_guard lock(impl_->reader_mutex);
  std::vector<std::unique_ptr<Impl::Reading>> readings;
  std::vector<Impl::Reading*> all;
  for (Selection s : which) {
    readings.push_back(std::make_unique<Impl::Reading>(*impl_, impl_->atom_of(s), true));
    all.push_back(readings.back().get());
  }
  impl_->read_all(all, Clock::now() + impl_->limits.save_total);
  std::vector<std::optional<ClipboardContent>> saved;
  for (std::size_t i = 0; i < which.size(); ++i) {
    // Taking the selection now would lose what its owner still holds back.
    if (!readings[i]->finished()) return std::unexpected(Unanswered{which[i]});
    saved.push_back(impl_->content_of(*readings[i], which[i]));
  }
  return saved;
}

std::expected<std::uint64_t, std::string> X11Clipboard::own(ClipboardContent content, Selection which) {
  Time time;
  {
    std::lock_guard lock(impl_->reader_mutex);
    time = impl_->reader_time();
  }
  auto shared = std::make_shared<const ClipboardContent>(std::move(content));
  Impl* impl = impl_.get();
  const std::uint64_t serial =
      impl->on_owner<std::uint64_t>([impl, shared, time, which] { return impl->take_ownership(which, shared, time); });
  if (serial == 0) return std::unexpected(std::string("another client kept the X selection"));
  return serial;
}

bool X11Clipboard::still_holds(std::uint64_t serial) {
  Impl* impl = impl_.get();
  return impl->on_owner<bool>([impl, serial] { return impl->holds(serial); });
}

bool X11Clipboard::replace_if_held(std::uint64_t serial, std::optional<ClipboardContent> next) {
  // Taken before the check: a copy another client makes after it carries a
  // later time, so the server ignores our request instead of replacing it.
  Time time;
  {
    std::lock_guard lock(impl_->reader_mutex);
    time = impl_->reader_time();
  }
  std::shared_ptr<const ClipboardContent> shared;
  if (next) shared = std::make_shared<const ClipboardContent>(std::move(*next));
  Impl* impl = impl_.get();
  return impl->on_owner<bool>([impl, serial, shared, time] {
    const auto which = impl->holding(serial);
    if (!which) return false;
    if (shared) return impl->take_ownership(*which, shared, time) != 0;
    XSetSelectionOwner(impl->owner_display, impl->atom_of(*which), None, time);
    std::lock_guard lock(impl->mutex);
    Impl::Held& h = impl->held[Impl::index_of(*which)];
    h.owned = false;
    h.content.reset();
    return true;
  });
}

std::uint64_t X11Clipboard::text_requests(std::uint64_t serial) {
  std::lock_guard lock(impl_->mutex);
  const Impl::Held* h = serial == 0 ? nullptr : impl_->held_by(serial);
  return h ? h->fetches.size() : 0;
}

std::vector<TextFetch> X11Clipboard::text_fetches(std::uint64_t serial) {
  std::lock_guard lock(impl_->mutex);
  const Impl::Held* h = serial == 0 ? nullptr : impl_->held_by(serial);
  return h ? h->fetches : std::vector<TextFetch>{};
}

bool X11Clipboard::wait_text_request(const std::vector<Served>& ownerships, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  bool came = false;
  impl_->changed.wait_for(lock, timeout, [&] {
    bool any_held = false;
    for (const auto& o : ownerships) {
      const Impl::Held* h = o.serial == 0 ? nullptr : impl_->held_by(o.serial);
      if (!h || !h->owned) continue;
      any_held = true;
      if (h->fetches.size() > o.seen) came = true;
    }
    return came || !any_held;
  });
  return came;
}

bool X11Clipboard::hand_to_manager(std::chrono::milliseconds timeout) {
  std::shared_ptr<const ClipboardContent> content;
  {
    std::lock_guard lock(impl_->mutex);
    const Impl::Held& h = impl_->held[0];
    // A dictation, or a copy its owner wanted forgotten, ends with us.
    if (!h.owned || !h.content || h.content->secret || h.content->items.empty()) return false;
    content = h.content;
  }
  std::lock_guard lock(impl_->reader_mutex);
  Display* d = impl_->reader_display;
  if (XGetSelectionOwner(d, impl_->clipboard) != impl_->owner) return false;
  if (XGetSelectionOwner(d, impl_->manager) == None) return false;
  std::vector<Atom> wanted;
  for (const auto& item : content->items) wanted.push_back(XInternAtom(d, item.target.c_str(), False));
  const Time time = impl_->reader_time();
  XChangeProperty(d, impl_->reader, impl_->transfer, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(wanted.data()), static_cast<int>(wanted.size()));
  XSync(d, True);
  XConvertSelection(d, impl_->manager, impl_->save_targets, impl_->transfer, impl_->reader, time);
  XFlush(d);
  // The owner thread goes on serving the manager's conversions meanwhile.
  XEvent event;
  const bool answered = next_event(d, event, Clock::now() + timeout, [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.requestor == impl_->reader &&
           e.xselection.selection == impl_->manager && e.xselection.target == impl_->save_targets;
  });
  XDeleteProperty(d, impl_->reader, impl_->transfer);
  XSync(d, False);
  (void)take_last_error(d);
  return answered && event.xselection.property != None;
}

unsigned long X11Clipboard::server_time() {
  std::lock_guard lock(impl_->reader_mutex);
  return impl_->reader_time();
}

unsigned long X11Clipboard::owner_window() const { return impl_->owner; }

}  // namespace orvane::x11
