#pragma once
// The X11 CLIPBOARD (and PRIMARY, which some terminals paste) as the
// delivery uses them: owned from a hidden window of our own whose thread
// keeps answering requests for as long as we own them, read from whoever
// owns them with bounded waits, and saved whole (every target the owner
// offers) so that they can be served again after a paste. What we still
// serve when we close goes to the clipboard manager, where one runs.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text_delivery/x11/application_kind.h"

namespace orvane::x11 {

// One target of a clipboard content, as the owner gave it: its X property
// type and format with the bytes in Xlib's client form (format 32 items are
// longs).
struct ClipboardItem {
  std::string target;
  std::string type;
  int format = 8;
  std::string bytes;
};

struct ClipboardContent {
  std::vector<ClipboardItem> items;
  // Clipboard managers are asked to keep it out of their history: a
  // dictation we paste, or a copy whose first owner asked that.
  bool secret = false;
};

// A text as UTF8_STRING, STRING and text/plain;charset=utf-8.
ClipboardContent text_content(const std::string& text, bool secret = false);

enum class Selection { Clipboard, Primary };

// A text conversion we served: the requestor's window and its X client
// (base 0 and pid 0 when the server could not say).
struct TextFetch {
  unsigned long requestor = 0;
  XClient client;
};

// A read asks all it needs of an owner at once. A conversion ends when the
// owner answers or refuses, when it is gone or another client takes the
// selection (XFixes tells), or at the bound of the whole read or save; a
// save that does not end by then says so, and the copy stays with its
// owner.
struct ClipboardLimits {
  // All the conversions of one save, INCR chunks included: a save of what
  // owners give in normal use takes well under a second on a desktop loaded
  // to twice its cores.
  std::chrono::milliseconds save_total = std::chrono::seconds(10);
  // A read of the text, which the start of a recording waits for.
  std::chrono::milliseconds read_total = std::chrono::milliseconds(600);
  // Past this a save keeps only the text.
  std::size_t save_bytes = std::size_t{64} << 20;
  // How long closing waits for a clipboard manager to take what we serve.
  std::chrono::milliseconds hand_over = std::chrono::milliseconds(2000);
};

// A save that did not end within its bound: the owner of `selection` has
// not given all it offers.
struct Unanswered {
  Selection selection;
};

class X11Clipboard {
 public:
  // Opens its two connections (owner and reader) and starts the owner's
  // thread; fails with Xlib's reason when there is no display.
  static std::expected<std::unique_ptr<X11Clipboard>, std::string> open(const char* display_name = nullptr,
                                                                        ClipboardLimits limits = {});
  // Hands what CLIPBOARD still serves to the clipboard manager first.
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // The text of the current owner (UTF8_STRING), untrimmed; none when there
  // is no owner, no text, no answer in time, or the owner marked it secret.
  std::optional<std::string> read_text();
  // Everything the current owner of `which` offers; none when there is no
  // owner or it gives nothing. An owner that goes away midway leaves what it
  // gave before; when another client takes the selection midway, the save
  // starts again with that one. Fails while an owner still holds back part
  // of it at the bound.
  std::expected<std::optional<ClipboardContent>, Unanswered> save(Selection which = Selection::Clipboard);
  // The selections saved side by side, in the order given.
  std::expected<std::vector<std::optional<ClipboardContent>>, Unanswered> save(const std::vector<Selection>& which);

  // Takes `which` with `content`, offering the secret hint only when the
  // content is marked secret. Returns the ownership's serial (unique across
  // both selections).
  std::expected<std::uint64_t, std::string> own(ClipboardContent content, Selection which = Selection::Clipboard);
  // Whether the selection still holds what ownership `serial` put there.
  bool still_holds(std::uint64_t serial);
  // Only while the selection still holds what `serial` put there: takes it
  // with `next`, or gives it up (empty) when `next` is none. A copy another
  // client made meanwhile is never replaced. True when it acted.
  bool replace_if_held(std::uint64_t serial, std::optional<ClipboardContent> next);
  // Text conversions served by ownership `serial` so far.
  std::uint64_t text_requests(std::uint64_t serial);
  // Those conversions, oldest first.
  std::vector<TextFetch> text_fetches(std::uint64_t serial);
  struct Served {
    std::uint64_t serial;
    std::uint64_t seen;
  };
  // Waits until one of the ownerships serves a text conversion after its
  // first `seen` ones, or until `timeout`; true when one came.
  bool wait_text_request(const std::vector<Served>& ownerships, std::chrono::milliseconds timeout);
  bool wait_text_request(std::uint64_t serial, std::uint64_t seen, std::chrono::milliseconds timeout) {
    return wait_text_request({{serial, seen}}, timeout);
  }

  // Asks the clipboard manager (ICCCM CLIPBOARD_MANAGER, SAVE_TARGETS) to
  // keep what CLIPBOARD serves now, unless it is marked secret, and waits
  // for its answer within `timeout`. True when a manager said it took it.
  bool hand_to_manager(std::chrono::milliseconds timeout);

  // The server's current time, for requests that need a real timestamp.
  unsigned long server_time();
  // The hidden window that owns the clipboard.
  unsigned long owner_window() const;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::x11
