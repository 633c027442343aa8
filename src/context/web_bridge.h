#pragma once
// The native side of the pages' bridge, without a toolkit: which page may
// call, what a call carries and how it is answered, the service commands the
// bridge answers itself, and the listeners each page registered with the
// events held for them. A web-view host (WebKitGTK here) carries the bytes:
// it hands each message in with the label of the window it came from and the
// address of the page that sent it, sends the reply text back, and calls the
// page's delivery function for each event the bridge routes to it.
//
// The page's script sends {"token", "cmd", "args"} (or "raw": true for a
// byte body) as JSON text and takes {"ok": true, "value"} or {"ok": false,
// "error"} back; events reach it as __orvaneDeliver(event, payload, ids),
// three JSON texts. A reply text longer than kReplyPieceBytes comes as
// {"pieces": id, "count": n} instead, and the script asks n times with
// {"token", "piece": id} for the next piece of the text (an empty text when
// the reply is gone); the pieces joined are the reply.
//
// Everything but the reply sinks runs on the host's event-loop thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/command_call.h"
#include "context/command_grants.h"

namespace orvane {

inline constexpr const char* kAppOrigin = "orvane://app";
// The content-security policy of every served page.
extern const char* const kPageContentSecurityPolicy;
// The event the host sends to a window whose size changed: {width, height}
// in logical pixels.
inline constexpr const char* kWindowResizedEvent = "window-resized";
// The largest message a page may send over the command bridge, in bytes:
// far above any real call (a settings record, a transcript), small enough
// that reading it cannot hold up the event loop.
inline constexpr std::size_t kBridgeMessageLimit = 1 << 20;
// As much of a message's start as names its command.
inline constexpr std::size_t kBridgeMessageHead = 512;
// The deepest a page's message may nest, the message itself counted: a
// settings record at its own limit inside the call's arguments. A deeper one
// is refused at the first level past this, before anything is built of it;
// a tree that deep would take the event loop's stack to copy or write out.
inline constexpr std::size_t kBridgeNestingLimit = 130;
// A page registers its listeners a moment after its window exists (longer
// for a page loaded hidden at autostart); what is emitted meanwhile is held
// for the first listener, this many per event, instead of being lost.
inline constexpr std::size_t kHeldPerEvent = 16;
// The most of a reply's text that crosses to a page at once. The host turns
// each piece into a script string and hands it over on the event loop, about
// 10 ms per MiB on a busy desktop: a full history (16 MiB) in one piece held
// the loop for a fifth of a second and more. In pieces the loop serves its
// windows between them, and the replies of every day stay one piece.
inline constexpr std::size_t kReplyPieceBytes = 256 << 10;
// Replies in pieces a page has not taken in full, kept per page; an older one
// gives way (its page would be one that stopped asking).
inline constexpr std::size_t kPiecedRepliesPerPage = 8;

// Whether an event name is one the bridge carries: letters, digits, "-",
// "/", ":" and "_".
bool is_valid_event_name(std::string_view name);
// JSON text safe to hand to a page: U+2028 and U+2029 escaped.
std::string json_for_page(const nlohmann::ordered_json& value);
// The text a page's call is answered with.
std::string reply_envelope(const JsonResult& result);

// The script a host runs first in each window's top frame: the page's half
// of the bridge, `window.orvaneNative`. `host_handler` is the script
// expression for the web view's message handler (undefined where the view has
// none), whose postMessage takes a message text and resolves to the reply
// text; `token` is the window's from add_page.
std::string page_bridge_script(std::string_view host_handler, std::string_view token, std::string_view label);

// Whether an address is on the program's own origin: the origin itself or a
// path below it.
bool is_app_uri(std::string_view uri);
// The path of an address on our origin ("" for the origin itself), without
// query or fragment; none for any other address.
std::optional<std::string_view> app_uri_path(std::string_view uri);
// An address that, followed by the user, opens in the system browser.
bool opens_in_browser(std::string_view uri);

// One event on its way into one page.
struct EventDelivery {
  std::string label;  // the window
  std::string event;
  std::string payload;  // json_for_page text
  std::string ids;      // JSON array of the page's listener ids that take it
};

// A page's document changing, as the host's web view reports it.
enum class DocumentEvent { Started, Committed, Finished };

struct WebBridgeOptions {
  const CommandGrantTable* grants = nullptr;
  // What "plugin:app|version", "|name" and "|identifier" answer.
  std::string version;
  std::string product_name;
  std::string identifier;
  // The application's commands: true when handled (the reply is then owned
  // by the hook), false for a name it does not know.
  std::function<bool(CommandCall)> app_command;
  // The host's window service commands ("plugin:window|…"), already granted:
  // true when handled, false for one the host does not carry.
  std::function<bool(CommandCall)> window_command;
  // Hands an event to a page.
  std::function<void(const EventDelivery&)> deliver;
};

class WebBridge {
 public:
  // The reply text for a page, once; may be called from any thread.
  using ReplySink = std::function<void(std::string)>;

  explicit WebBridge(WebBridgeOptions options);

  // A window whose page may call; the answer is the token its page's script
  // must send with every message (a frame or a foreign page has none).
  std::string add_page(std::string label);

  // One message from the page in window `label`, now at address `page_uri`.
  void handle_message(std::string_view label, std::string_view page_uri, std::string_view text, const ReplySink& send);
  // A message the host found longer than kBridgeMessageLimit bytes before
  // taking it in: `head` is its start, kBridgeMessageHead bytes or more.
  void refuse_oversized(std::string_view label, std::string_view page_uri, std::string_view head,
                        const ReplySink& send);

  // The page text of an event, made on the sender's thread so the payload is
  // a snapshot; the error when the name is not one the bridge carries.
  static std::expected<std::string, std::string> event_text(std::string_view event,
                                                            const nlohmann::ordered_json& payload);
  // Routes an event to every page (or only to window `only`): to the
  // listeners the target rule lets through, or held for a page that does not
  // listen for it yet. `target` none: sent to all.
  void route_event(const std::optional<std::string>& target, const std::string& event, const std::string& text,
                   std::optional<std::string_view> only = std::nullopt);

  void document_changed(std::string_view label, DocumentEvent event);
  std::size_t listener_count(std::string_view label) const;
  // Replies in pieces that window `label`'s page has not taken in full.
  std::size_t pieced_reply_count(std::string_view label) const;

 private:
  struct Listener {
    std::int64_t id;
    std::string event;
    std::optional<std::string> target;  // none: any target
  };
  // An event that reached a page before the page listened for it.
  struct HeldEvent {
    std::optional<std::string> target;  // none: sent to all
    std::string payload;
  };
  struct Page {
    std::string label;
    std::string token;
    std::vector<Listener> listeners;
    std::map<std::string, std::deque<HeldEvent>> held;
    bool loaded_once = false;
  };

  // The reply sink of a message from window `label`, as its page's
  // document is now.
  CommandReply answer_for(std::string_view label, const ReplySink& send) const;
  // Whether a message from window `label` at `page_uri` comes from our page.
  bool from_our_page(std::string_view label, std::string_view page_uri) const;
  Page* find(std::string_view label);
  const Page* find(std::string_view label) const;
  void handle_service_command(Page& page, CommandCall call);
  void listen(Page& page, const nlohmann::ordered_json& args, const CommandReply& reply);
  void unlisten(Page& page, const nlohmann::ordered_json& args, const CommandReply& reply);

  // Reply texts on their way to a page in pieces. Shared with the reply
  // sinks, which may run on any thread and after the bridge is gone.
  class PiecedReplies {
   public:
    // The page's document a reply will reach, as of a message's arrival.
    std::uint64_t document(std::string_view label) const;
    void document_changed(std::string_view label);
    // The text the reply sink sends: `text` itself when it is one piece,
    // else the head that names the kept pieces.
    std::string reply_text(const std::string& label, std::uint64_t document, std::string text);
    // The next piece, or "" when the reply is not the page's or is gone.
    std::string take(std::string_view label, std::uint64_t id);
    std::size_t count(std::string_view label) const;

   private:
    struct Reply {
      std::string label;
      std::string text;
      std::vector<std::size_t> ends;  // where each piece ends in `text`
      std::size_t taken = 0;          // pieces sent
    };
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Reply> replies_;  // oldest first
    std::map<std::string, std::uint64_t, std::less<>> documents_;
  };

  WebBridgeOptions options_;
  std::vector<Page> pages_;  // in the order added: events reach them in that order
  std::shared_ptr<PiecedReplies> pieces_ = std::make_shared<PiecedReplies>();
};

}  // namespace orvane
