/*
 * Carries calls, replies and events between the program's own web pages and its command handlers.
 * handle_message checks size, address, nesting and token before it looks at the command, then
 * hands out a reply piece, runs a granted service command or passes the call to app_command.
 * Replies go through answer_for, which wraps them in an envelope and parks long ones in
 * PiecedReplies for the page to fetch. Events travel the other way through route_event, which
 * holds them for a page that does not listen yet. Pages must be registered with add_page first,
 * and document_changed must follow their navigation, or old listeners and replies remain.
 */
#include "context/web_bridge.h"

#include <algorithm>
#include <array>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "base/json_reading.h"
#include "config/settings_json.h"

namespace orvane {

const char* const kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

namespace {

using json = nlohmann::ordered_json;

// The message, its arguments, and a record the settings reader takes.
static_assert(kBridgeNestingLimit == kSettingsNestingLimit + 2);

// One text for a wrong address, unreadable JSON and a wrong token, so the page does not learn
// which check failed.
constexpr const char* kRefusedPage = "this page may not call the application";
constexpr const char* kBadEventName = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

std::string random_token() {
  std::random_device rd;
  std::array<std::uint32_t, 4> words{rd(), rd(), rd(), rd()};
  std::string out;
  // Padding each word to 8 digits keeps the token at 32 characters: 0x2a becomes "0000002a".
  for (auto w : words) out += fmt::format("{:08x}", w);
  return out;
}

// The command name at the start of a message, as the bridge's script writes
// it ({"cmd":"name",...}), read from the first bytes only; none when the
// message starts otherwise.
std::optional<std::string> leading_command_name(std::string_view text) {
  constexpr std::string_view lead = R"({"cmd":")";
  if (!text.starts_with(lead)) return std::nullopt;
  const std::size_t end = std::min(text.size(), kBridgeMessageHead);
  for (std::size_t i = lead.size(); i < end; ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      // Takes the name with both quotes, so the JSON parser undoes its escapes. In {"cmd":"ab"}
      // the quotes are at 7 and 10, and 4 characters are parsed. A bad escape gives a discarded
      // value, which is no string.
      const std::size_t open = lead.size() - 1;
      json name = json::parse(text.substr(open, i + 1 - open), nullptr, false);
      if (name.is_string()) return name.get<std::string>();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Moves past the inserted text, so a replacement that contains from is not replaced again. from
  // must not be empty: find would then match at every position and the loop would not end.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The page's side of the bridge, in the top frame of our own pages only. It
// holds the window's token in its closure, so a frame or a foreign page has
// nothing to send.
constexpr const char* kPageBridgeScript = R"JS((() => {
  if (window.top !== window || location.protocol !== "orvane:" || location.host !== "app") return;
  const handler = __HANDLER__;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const token = __TOKEN__;
  const label = __LABEL__;
  const listeners = new Map();
  let nextId = 1;
  const send = async (message) => {
    message.token = token;
    let reply = JSON.parse(await post(JSON.stringify(message)));
    if (reply.pieces !== undefined) {
      // A long reply, one piece per turn of the program's event loop.
      const parts = [];
      for (let i = 0; i < reply.count; i++) {
        const part = await post(JSON.stringify({ token, piece: reply.pieces }));
        if (!part) throw "the reply did not reach the page whole";
        parts.push(part);
      }
      reply = JSON.parse(parts.join(""));
    }
    if (reply.ok) return reply.value;
    throw reply.error;
  };
  const invoke = (command, args) => {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    return send(raw ? { cmd: String(command), raw: true }
                    : { cmd: String(command), args: args === undefined || args === null ? {} : args });
  };
  const listen = async (event, handler, options) => {
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    try {
      await invoke("plugin:event|listen",
                   { event: String(event), target: options && options.target ? String(options.target) : null, handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => {
      if (listeners.delete(id)) invoke("plugin:event|unlisten", { event: String(event), eventId: id }).catch(() => {});
    };
  };
  const deliver = (event, payloadText, idsText) => {
    const payload = JSON.parse(payloadText);
    const ids = JSON.parse(idsText);
    for (const id of ids) {
      const entry = listeners.get(id);
      if (!entry || entry.event !== event) continue;
      try { entry.handler(payload); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, "__orvaneDeliver", { value: deliver });
  Object.defineProperty(window, "orvaneNative", { value: Object.freeze({ label, invoke, listen }), enumerable: true });
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const region = e.target instanceof Element ? e.target.closest("[data-orvane-drag-region]") : null;
    if (!region) return;
    if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize").catch(() => {});
    else invoke("plugin:window|start_dragging").catch(() => {});
  }, true);
})();)JS";

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string json_for_page(const json& value) {
  // Bytes that are not valid UTF-8 become U+FFFD instead of making dump throw. The two separators
  // may stand raw in JSON, but older JavaScript ends a line at them, which breaks a string
  // literal. In JSON they occur only inside strings, where the escape means the same.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  text = replace_all(std::move(text), "\u2028", "\\u2028");
  return replace_all(std::move(text), "\u2029", "\\u2029");
}

std::string page_bridge_script(std::string_view host_handler, std::string_view token, std::string_view label) {
  // host_handler goes in as JavaScript source, while token and label go in as quoted JSON strings,
  // so a quote in a label does not end the literal early. The handler is put in first, so a later
  // placeholder name inside it would be replaced as well.
  std::string script = replace_all(kPageBridgeScript, "__HANDLER__", host_handler);
  script = replace_all(std::move(script), "__TOKEN__", json(token).dump());
  return replace_all(std::move(script), "__LABEL__", json(label).dump());
}

std::string reply_envelope(const JsonResult& result) {
  const json envelope = result ? json{{"ok", true}, {"value", *result}}
                               : json{{"ok", false}, {"error", result.error()}};
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_app_uri(std::string_view uri) { return app_uri_path(uri).has_value(); }

std::optional<std::string_view> app_uri_path(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  // The origin must be followed by "/" or by nothing, so a longer host that merely begins with it
  // is turned down. The bare origin gives an empty path.
  if (!uri.starts_with(origin) || (uri.size() > origin.size() && uri[origin.size()] != '/')) return std::nullopt;
  std::string_view path = uri.substr(origin.size());
  return path.substr(0, path.find_first_of("?#"));
}

bool opens_in_browser(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

namespace {
bool listener_takes(std::optional<std::string_view> listener_target, const std::optional<std::string>& target) {
  // To one label: listeners for any target and for that label; to all: every listener.
  return !target || !listener_target || *listener_target == *target;
}
}  // namespace

// deliver is called without a test and has to be set; grants, app_command and window_command may
// be left empty, and the calls that need them are then refused.
WebBridge::WebBridge(WebBridgeOptions options) : options_(std::move(options)) {}

std::string WebBridge::add_page(std::string label) {
  Page& page = pages_.emplace_back();
  page.label = std::move(label);
  page.token = random_token();
  return page.token;
}

WebBridge::Page* WebBridge::find(std::string_view label) {
  for (Page& p : pages_) {
    if (p.label == label) return &p;
  }
  return nullptr;
}

const WebBridge::Page* WebBridge::find(std::string_view label) const {
  return const_cast<WebBridge*>(this)->find(label);
}

// The lambda holds copies and not this, so it can run on another thread after handle_message has
// returned. The document number is read now, while the asking document is current; reply_text
// compares it later to notice that the page has moved on.
CommandReply WebBridge::answer_for(std::string_view label, const ReplySink& send) const {
  // The envelope is written where the reply is made (a task's reply on its
  // own thread), and a long one is cut there too: the event loop only ever
  // hands a page one piece.
  return [send, pieces = pieces_, label = std::string(label), document = pieces_->document(label)](JsonResult result) {
    send(pieces->reply_text(label, document, reply_envelope(result)));
  };
}

bool WebBridge::from_our_page(std::string_view label, std::string_view page_uri) const {
  // The address, not the message, says whose page it is.
  return find(label) && page_uri.starts_with(std::string(kAppOrigin) + "/");
}

void WebBridge::refuse_oversized(std::string_view label, std::string_view page_uri, std::string_view head,
                                 const ReplySink& send) {
  const CommandReply answer = answer_for(label, send);
  // Refused unread: the name is taken from where the bridge's script puts it.
  if (auto name = from_our_page(label, page_uri) ? leading_command_name(head) : std::nullopt) {
    // The name serves only the error text, and no command runs. The token is not compared: the
    // script adds it to the message after cmd and args, so the head need not contain it.
    answer(std::unexpected(invalid_args_text("args", *name,
                                             fmt::format("command {} sent more than the {} bytes a call may carry",
                                                         *name, kBridgeMessageLimit))));
    return;
  }
  answer(std::unexpected(std::string(kRefusedPage)));
}

void WebBridge::handle_message(std::string_view label, std::string_view page_uri, std::string_view text,
                               const ReplySink& send) {
  if (text.size() > kBridgeMessageLimit) {
    refuse_oversized(label, page_uri, text.substr(0, kBridgeMessageHead), send);
    return;
  }
  CommandReply answer = answer_for(label, send);
  // page may be null here. from_our_page is false for an unknown label, so past that test it can
  // be used unchecked.
  Page* page = find(label);
  if (!from_our_page(label, page_uri)) {
    answer(std::unexpected(std::string(kRefusedPage)));
    return;
  }
  auto read = parse_ordered_json_within(text, {kBridgeNestingLimit});
  // Compares the reader's exact error text; if that wording changes, a message nested too deep
  // gets the general refusal below. So does one whose name cannot be read from its head.
  if (!read && read.error() == "recursion limit exceeded") {
    // Refused at the level past the limit, as the bridge's script names it.
    if (auto name = leading_command_name(text)) {
      answer(std::unexpected(
          invalid_args_text("args", *name,
                            fmt::format("command {} sent a message nested deeper than the {} levels a call may carry",
                                        *name, kBridgeNestingLimit))));
      return;
    }
  }
  // Each test guards the next: there must be a value, an object and a string token before the
  // token is compared. Past this point the sender has shown this window's token.
  if (!read || !read->is_object() || !read->contains("token") || !(*read)["token"].is_string() ||
      (*read)["token"].get<std::string>() != page->token) {
    answer(std::unexpected(std::string(kRefusedPage)));
    return;
  }
  json& message = *read;
  if (message.contains("piece")) {
    const json& id = message["piece"];
    // A piece goes out through send as it is, since it is a slice of an envelope already written.
    // An id that is no unsigned number gives an empty string, which the page's script treats as a
    // failed reply.
    send(id.is_number_unsigned() ? pieces_->take(page->label, id.get<std::uint64_t>()) : std::string());
    return;
  }
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    answer(std::unexpected(std::string("a command name is required")));
    return;
  }
  std::string name = std::move(message["cmd"].get_ref<std::string&>());
  const bool raw = message.contains("raw") && message["raw"].is_boolean() && message["raw"].get<bool>();
  std::optional<json> args;
  // args stays empty only for a raw call. A call that names no arguments gets {}, so a handler can
  // tell the two apart.
  if (!raw) args = message.contains("args") ? std::move(message["args"]) : json::object();

  if (is_service_command(name)) {
    // The last argument is true because from_our_page has already established that the page is our
    // own.
    if (!options_.grants || !options_.grants->allows(name, page->label, true)) {
      answer(std::unexpected(command_refused_text(name, page->label)));
      return;
    }
    // listen and unlisten dereference args, so a raw service call needs a value too.
    if (!args) args = json::object();
    handle_service_command(*page, CommandCall{std::move(name), std::move(args), page->label, std::move(answer)});
    return;
  }
  // name and answer are copied because they are needed below if the handler declines. A handler
  // that returns false must not have used its reply, or the page would be answered twice.
  CommandCall call{name, std::move(args), page->label, answer};
  if (!options_.app_command || !options_.app_command(std::move(call))) {
    answer(std::unexpected(command_not_found_text(name)));
  }
}

void WebBridge::handle_service_command(Page& page, CommandCall call) {
  const std::string& name = call.name;
  const CommandReply& reply = call.reply;
  if (name == "plugin:app|version") {
    reply(json(options_.version));
  } else if (name == "plugin:app|name") {
    reply(json(options_.product_name));
  } else if (name == "plugin:app|identifier") {
    reply(json(options_.identifier));
  } else if (name == "plugin:event|listen") {
    listen(page, *call.args, reply);
  } else if (name == "plugin:event|unlisten") {
    unlisten(page, *call.args, reply);
  } else {
    // name and reply refer into call, which is moved in the next step, so the refusal needs its
    // own copies.
    const CommandReply keep = reply;
    const std::string unknown = name;
    if (!options_.window_command || !options_.window_command(std::move(call))) {
      keep(std::unexpected(fmt::format("{} is not available on this desktop", unknown)));
    }
  }
}

void WebBridge::listen(Page& page, const json& args, const CommandReply& reply) {
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
      !args["handler"].is_number_integer()) {
    reply(std::unexpected(std::string("invalid args for command plugin:event|listen")));
    return;
  }
  std::string event = args["event"].get<std::string>();
  if (!is_valid_event_name(event)) {
    reply(std::unexpected(std::string(kBadEventName)));
    return;
  }
  std::optional<std::string> target;
  if (args.contains("target") && args["target"].is_string()) target = args["target"].get<std::string>();
  const std::int64_t id = args["handler"].get<std::int64_t>();
  page.listeners.push_back({id, event, target});
  reply(json(id));
  // The page's handler is in place before it asks to listen.
  if (auto it = page.held.find(event); it != page.held.end()) {
    // The queue leaves page.held before anything is delivered, so a held event is handed over
    // once, to the first listener of that name. Events aimed elsewhere are dropped with it: a
    // listener for "settings" does not get one held for "capture", and neither does a later one.
    auto held = std::move(it->second);
    page.held.erase(it);
    const std::string ids = json::array({id}).dump();
    for (const HeldEvent& e : held) {
      if (listener_takes(target, e.target)) options_.deliver({page.label, event, e.payload, ids});
    }
  }
}

void WebBridge::unlisten(Page& page, const json& args, const CommandReply& reply) {
  if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_integer()) {
    reply(std::unexpected(std::string("invalid args for command plugin:event|unlisten")));
    return;
  }
  const std::int64_t id = args["eventId"].get<std::int64_t>();
  // Only the id counts; the event name sent along is not compared. An unknown id is no error and
  // also gets null.
  std::erase_if(page.listeners, [id](const Listener& l) { return l.id == id; });
  reply(json(nullptr));
}

std::expected<std::string, std::string> WebBridge::event_text(std::string_view event, const json& payload) {
  if (!is_valid_event_name(event)) return std::unexpected(std::string(kBadEventName));
  return json_for_page(payload);
}

void WebBridge::route_event(const std::optional<std::string>& target, const std::string& event, const std::string& text,
                            std::optional<std::string_view> only) {
  for (Page& page : pages_) {
    if (only && page.label != *only) continue;
    json ids = json::array();
    bool listened = false;
    for (const Listener& l : page.listeners) {
      if (l.event != event) continue;
      // Set before the target is compared: a page that listens for the event, but for another
      // target, has nothing held for it.
      listened = true;
      if (listener_takes(l.target, target)) ids.push_back(l.id);
    }
    if (!listened) {
      auto& held = page.held[event];
      // Drops the oldest event at the limit. Equality is enough because the queue grows by one at
      // a time. The target is stored with the text so that listen can still filter by it.
      if (held.size() == kHeldPerEvent) held.pop_front();
      held.push_back({target, text});
    }
    // One call per page, with the ids as a JSON array such as [1,3]; the script parses the payload
    // once for all of them.
    if (!ids.empty()) options_.deliver({page.label, event, text, ids.dump()});
  }
}

void WebBridge::document_changed(std::string_view label, DocumentEvent event) {
  Page* page = find(label);
  if (!page) return;
  if (event == DocumentEvent::Finished) {
    page->loaded_once = true;
    return;
  }
  // A reply to the document that is going has nobody to take it.
  pieces_->document_changed(label);
  // A new document has its own listeners. What was held for the first
  // document stays for it: its load starts and commits after the window
  // exists, and a capture may begin before that.
  page->listeners.clear();
  // The first Started keeps held events, as loaded_once is still false. After Finished, the next
  // Started clears them, and a later step of that same load leaves alone what was held since.
  if (event == DocumentEvent::Started && page->loaded_once) page->held.clear();
}

std::size_t WebBridge::listener_count(std::string_view label) const {
  const Page* page = find(label);
  return page ? page->listeners.size() : 0;
}

std::size_t WebBridge::pieced_reply_count(std::string_view label) const { return pieces_->count(label); }

std::uint64_t WebBridge::PiecedReplies::document(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(label);
  return it == documents_.end() ? 0 : it->second;
}

void WebBridge::PiecedReplies::document_changed(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(label);
  if (it == documents_.end()) it = documents_.emplace(std::string(label), 0).first;
  // Only equality with the number taken in answer_for matters, so it does no harm that one load
  // can raise the count more than once.
  ++it->second;
  std::erase_if(replies_, [&](const auto& r) { return r.second.label == label; });
}

std::string WebBridge::PiecedReplies::reply_text(const std::string& label, std::uint64_t document, std::string text) {
  // A short reply goes out at once, without the lock or the check for a changed document.
  if (text.size() <= kReplyPieceBytes) return text;
  // Cut before a byte that continues a character: every piece is whole
  // UTF-8, a string of its own for the page.
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < text.size();) {
    // With a limit of 4, "abc€d" would be cut at 4, inside the three bytes of "€"; the cut moves
    // back to 3 and gives "abc" and "€d". The text comes from reply_envelope and so is valid
    // UTF-8, which keeps the step back to at most 3 bytes. The cuts are found before the lock is
    // taken.
    std::size_t end = std::min(text.size(), at + kReplyPieceBytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    ends.push_back(end);
    at = end;
  }
  std::lock_guard lock(mutex_);
  auto doc = documents_.find(label);
  // Compared and stored under one lock, so the document cannot change in between and leave behind
  // a reply that nobody fetches.
  if ((doc == documents_.end() ? 0 : doc->second) != document) {
    return reply_envelope(std::unexpected(std::string("the page changed before its reply was ready")));
  }
  std::size_t kept = 0;
  for (const auto& [id, r] : replies_) kept += r.label == label ? 1 : 0;
  // Makes room before adding, and passes over the replies of other pages. A page that still asks
  // for a dropped reply gets an empty string from take.
  for (auto it = replies_.begin(); it != replies_.end() && kept >= kPiecedRepliesPerPage;) {
    if (it->second.label == label) {
      it = replies_.erase(it);
      --kept;
    } else {
      ++it;
    }
  }
  const std::uint64_t id = next_id_++;
  // Read before ends is moved away; the script asks for exactly this many pieces.
  const std::size_t count = ends.size();
  replies_.emplace(id, Reply{label, std::move(text), std::move(ends), 0});
  return json{{"pieces", id}, {"count", count}}.dump();
}

std::string WebBridge::PiecedReplies::take(std::string_view label, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = replies_.find(id);
  // Ids run across all pages, so the label is compared too; one window does not get another's
  // reply.
  if (it == replies_.end() || it->second.label != label) return {};
  Reply& reply = it->second;
  // With ends {3, 7} the first call returns bytes 0 to 2 and the second bytes 3 to 6. The page
  // names only the reply, so its pieces come strictly in order.
  const std::size_t start = reply.taken == 0 ? 0 : reply.ends[reply.taken - 1];
  std::string piece = reply.text.substr(start, reply.ends[reply.taken] - start);
  // The last piece frees the reply, and the reference to it ends there; piece is a copy made
  // before.
  if (++reply.taken == reply.ends.size()) replies_.erase(it);
  return piece;
}

std::size_t WebBridge::PiecedReplies::count(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(replies_, [&](const auto& r) { return r.second.label == label; }));
}

}  // namespace orvane
