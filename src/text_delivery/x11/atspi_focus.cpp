/*
 * Finds the object that has keyboard focus in a given process by walking the AT-SPI tree over
 * D-Bus, and turns its states, role and interfaces into the fields of an editability probe. A
 * probe lists the registry's applications, keeps those whose bus name belongs to the wanted pid,
 * searches each for a focused object and queries the first one found. One deadline, set when the
 * probe starts, is passed down through these steps. The connection and the pid cache outlive a
 * probe and are dropped together; a mutex held for the whole probe guards both.
 */
#include "text_delivery/x11/atspi_focus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// AT-SPI's state and role numbers.
constexpr unsigned kStateEditable = 7, kStateEnabled = 8, kStateFocused = 12, kStateSensitive = 24, kStateShowing = 25,
                   kStateManagesDescendants = 31, kStateReadOnly = 43;
constexpr unsigned kRolePasswordText = 40, kRoleTerminal = 60, kRoleText = 61, kRoleEntry = 79;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// AT-SPI sends a state set as 32-bit words, the first holding states 0 to 31. Read-only, 43, is
// therefore bit 11 of `high`. `state` must be below 64.
struct States {
  std::uint32_t low = 0, high = 0;
  bool has(unsigned state) const { return state < 32 ? (low >> state) & 1 : (high >> (state - 32)) & 1; }
};

// A path is unique only within one application, so it takes both parts to address an object.
struct Object {
  std::string bus_name;
  std::string path;
};

}  // namespace

struct AtspiFocus::Impl {
  AtspiLimits limits;
  std::mutex mutex;
  GDBusConnection* bus = nullptr;
  // Starts at the clock's epoch, so the first attempt is not held back.
  Clock::time_point next_connect{};
  std::map<std::string, pid_t> pids;

  ~Impl() { drop_bus(); }

  // Works without a connection too. The cached pids must go with it, because on a new bus the same
  // unique name can belong to another process.
  void drop_bus() {
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    bus = nullptr;
    pids.clear();
  }

  // The result is null on failure; otherwise the caller owns it and must close and unref it. It is
  // not GDBus's shared bus connection, so closing it disturbs no other user in the process.
  static GDBusConnection* connect_to(const char* address) {
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    // With exit-on-close set, GDBus would end this process when the bus goes away.
    if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
  }

  // The accessibility bus's address: named outright, or asked of the session
  // bus's launcher service.
  std::optional<std::string> a11y_address() {
    if (const char* direct = std::getenv("AT_SPI_BUS_ADDRESS"); direct && *direct) return std::string(direct);
    const char* session_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session_address || !*session_address) return std::nullopt;
    GDBusConnection* session = connect_to(session_address);
    if (!session) return std::nullopt;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(limits.call.count()), nullptr, &error);
    std::optional<std::string> out;
    if (reply) {
      const char* address = nullptr;
      // `&s` borrows from the reply, so the address is copied into `out` before the reply is
      // released.
      g_variant_get(reply, "(&s)", &address);
      if (address && *address) out = address;
      g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_dbus_connection_close_sync(session, nullptr, nullptr);
    g_object_unref(session);
    return out;
  }

  bool ensure_bus() {
    if (bus && !g_dbus_connection_is_closed(bus)) return true;
    drop_bus();
    // A desktop without the bus is asked again only now and then.
    if (Clock::now() < next_connect) return false;
    // Set before the attempt, so that failures count too: after one at 10 s, probes return at once
    // until 12 s. A connection made at 10 s and lost at 11 s also waits until then.
    next_connect = Clock::now() + std::chrono::seconds(2);
    auto address = a11y_address();
    if (!address) return false;
    bus = connect_to(address->c_str());
    return bus != nullptr;
  }

  // Returns a reply the caller must unref, or null on an error, a timeout or a reply of another
  // type. `bus` must be connected.
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params, const char* reply_type, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // A call that is sent consumes the floating `params`; one that is not must free them here.
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return nullptr;
    }
    // With 400 ms left and a call limit of 250 the timeout is 250; with 120 left it is 120.
    const int timeout = static_cast<int>(std::min(left, limits.call).count());
    GError* error = nullptr;
    // Without auto-start, a name nobody owns gives an error instead of launching a service.
    GVariant* reply = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout,
                                                  nullptr, &error);
    if (error) g_error_free(error);
    return reply;
  }

  // None means the call failed, an empty list that there are no children; probe() drops the bus
  // only on the former.
  std::optional<std::vector<Object>> children(const Object& o, Clock::time_point deadline) {
    std::vector<Object> out;
    GVariant* reply = call(o.bus_name, o.path, kAccessible, "GetChildren", nullptr, "(a(so))", deadline);
    if (!reply) return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const char* name = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) out.push_back({name, path});
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
  }

  // Words the reply lacks count as zero and those past the second are ignored. A reply of {4352,
  // 0} has bits 8 and 12 set: enabled and focused.
  std::optional<States> states(const Object& o, Clock::time_point deadline) {
    GVariant* reply = call(o.bus_name, o.path, kAccessible, "GetState", nullptr, "(au)", deadline);
    if (!reply) return std::nullopt;
    States s;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(au)", &iter);
    std::uint32_t word = 0;
    int index = 0;
    while (g_variant_iter_next(iter, "u", &word)) {
      if (index == 0) s.low = word;
      if (index == 1) s.high = word;
      ++index;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return s;
  }

  // The bus daemon answers this, not the application. Failures are not cached, so a later probe
  // asks again.
  std::optional<pid_t> pid_of(const std::string& bus_name, Clock::time_point deadline) {
    if (auto it = pids.find(bus_name); it != pids.end()) return it->second;
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)", deadline);
    if (!reply) return std::nullopt;
    std::uint32_t pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    pids[bus_name] = static_cast<pid_t>(pid);
    return static_cast<pid_t>(pid);
  }

  // The focused object under the application's root, breadth first through
  // what is on screen.
  std::optional<Object> focused_under(const Object& root, Clock::time_point deadline) {
    std::deque<Object> queue = {root};
    int seen = 0;
    bool first = true;
    while (!queue.empty() && seen < limits.objects && Clock::now() < deadline) {
      Object o = std::move(queue.front());
      queue.pop_front();
      ++seen;
      auto s = states(o, deadline);
      if (!s) {
        // Without an answer from the root there is nothing to walk; further down, a silent object
        // costs only its own subtree.
        if (first) return std::nullopt;
        continue;
      }
      // Tested before the walk rules, so an object whose children are skipped can still be the
      // result.
      if (s->has(kStateFocused)) return o;
      // The application itself and its windows are walked whatever their
      // state; below them only what is shown.
      const bool walk = first || o.path.find("/root") != std::string::npos ||
                        (s->has(kStateShowing) && !s->has(kStateManagesDescendants));
      first = false;
      if (!walk) continue;
      if (auto kids = children(o, deadline))
        for (auto& kid : *kids) queue.push_back(std::move(kid));
    }
    return std::nullopt;
  }

  void fill(const Object& o, EditabilityProbe& probe, bool& terminal, Clock::time_point deadline) {
    std::optional<States> s = states(o, deadline);
    std::uint32_t role = 0;
    bool role_known = false;
    // Each query may fail on its own; a role that did not arrive must not be compared as if it
    // were 0.
    if (GVariant* reply = call(o.bus_name, o.path, kAccessible, "GetRole", nullptr, "(u)", deadline)) {
      g_variant_get(reply, "(u)", &role);
      g_variant_unref(reply);
      role_known = true;
    }
    bool editable_text = false, text = false;
    if (GVariant* reply = call(o.bus_name, o.path, kAccessible, "GetInterfaces", nullptr, "(as)", deadline)) {
      GVariantIter* iter = nullptr;
      g_variant_get(reply, "(as)", &iter);
      const char* name = nullptr;
      while (g_variant_iter_next(iter, "&s", &name)) {
        const std::string iface = name;
        editable_text = editable_text || iface == "org.a11y.atspi.EditableText";
        text = text || iface == "org.a11y.atspi.Text";
      }
      g_variant_iter_free(iter);
      g_variant_unref(reply);
    }
    probe.textEditPattern = editable_text ? 1 : 0;
    if (text) {
      GVariant* reply = call(o.bus_name, o.path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.a11y.atspi.Text", "CaretOffset"), "(v)", deadline);
      if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The getter requires an int32, hence the type check. An offset of 0 is a caret at the
        // start, a negative one no caret.
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
          probe.caretPresent = g_variant_get_int32(value) >= 0;
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
      }
    }
    // Without states, `enabled` and `valueWritable` keep the caller's values.
    if (s) {
      probe.enabled = s->has(kStateEnabled) || s->has(kStateSensitive) ? 1 : 0;
      // Editable wins over read-only; 2 is written when the object reports neither.
      probe.valueWritable = s->has(kStateEditable) ? 1 : s->has(kStateReadOnly) ? 0 : 2;
    }
    const bool edit_role =
        role_known && (role == kRoleEntry || role == kRoleText || role == kRolePasswordText || role == kRoleTerminal);
    probe.editClassMatched = edit_role ? 1 : 0;
    terminal = role_known && role == kRoleTerminal;
    if (edit_role && s) {
      // A terminal takes typing without calling itself editable.
      const bool read_only = s->has(kStateReadOnly) || (!s->has(kStateEditable) && role != kRoleTerminal);
      // An entry with neither state is NotEditable, while a terminal with neither is Editable.
      probe.classVerdict = read_only ? Editability::NotEditable : Editability::Editable;
    } else {
      probe.classVerdict = Editability::Undecided;
    }
  }

  bool probe(pid_t pid, EditabilityProbe& probe, bool& terminal) {
    const auto deadline = Clock::now() + limits.probe;
    if (!ensure_bus()) return false;
    const Object registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    auto apps = children(registry, deadline);
    if (!apps) {
      // A bus that stopped answering is left; the next probe connects anew.
      drop_bus();
      return false;
    }
    for (const auto& app : *apps) {
      auto app_pid = pid_of(app.bus_name, deadline);
      if (!app_pid || *app_pid != pid) continue;
      // Several entries may share the pid, so one without a focused object does not end the
      // search. Only fill() writes the outputs, which stay untouched when this returns false.
      if (auto focused = focused_under(app, deadline)) {
        fill(*focused, probe, terminal, deadline);
        return true;
      }
    }
    return false;
  }
};

AtspiFocus::AtspiFocus(AtspiLimits limits) : impl_(std::make_unique<Impl>()) { impl_->limits = limits; }

// Defined here because the unique_ptr needs the complete Impl to delete it.
AtspiFocus::~AtspiFocus() = default;

bool AtspiFocus::probe_focused_object(pid_t pid, EditabilityProbe& probe, bool& terminal) {
  std::lock_guard lock(impl_->mutex);
  return impl_->probe(pid, probe, terminal);
}

}  // namespace orvane::x11
