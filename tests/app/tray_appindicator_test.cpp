// The tray menu as a panel sees it: exported on a session bus of the test's
// own, read and clicked over D-Bus from a second connection.
#include "platform/gtk/tray_appindicator.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/tray_menu.h"
#include "config/settings_json.h"
#include "support/gtk_loop.h"
#include "support/private_desktop.h"
#include "support/recording_emitter.h"

namespace orvane {
namespace {

using testing::await_async;
using testing::spin_until;

// The menu object answers on this interface, both when layout() reads it and when click() sends an
// event.
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// One exported menu item: its properties as text and its children.
struct Exported {
  // The number a panel sends back to name an item in click(). Tests look it up by label in a fresh
  // layout instead of writing it down.
  int id = 0;
  std::map<std::string, std::string> props;
  std::vector<Exported> children;

  // A property that was not sent reads as "", the same as one sent empty. An item without
  // "children-display" can therefore be compared with "" directly.
  std::string prop(const std::string& name) const {
    auto it = props.find(name);
    return it == props.end() ? "" : it->second;
  }
  // Looks at direct children and returns the first match. The pointer leads into this item's own
  // vector, so the Exported it came from must outlive it.
  const Exported* child_labelled(const std::string& label) const {
    for (const auto& c : children) {
      if (c.prop("label") == label) return &c;
    }
    return nullptr;
  }
};

// Reads one (ia{sv}av) node and, by recursion, the tree below it. The item is borrowed from the
// caller; all that is kept is copied, so the reply can be released afterwards.
Exported read_item(GVariant* item) {
  Exported out;
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The "@" hands out the dictionary and the array whole, each as a reference of its own that is
  // released at the end.
  g_variant_get(item, "(i@a{sv}@av)", &id, &props, &children);
  out.id = id;
  GVariantIter iter;
  g_variant_iter_init(&iter, props);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" lends the key out of the dictionary, while the value comes with a new reference that each
  // round has to drop.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // Strings are stored bare, because printing would put quotes round a label. Other types are
    // printed without a type prefix, so the int32 toggle-state 1 becomes "1".
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      out.props[key] = g_variant_get_string(value, nullptr);
    } else {
      gchar* text = g_variant_print(value, FALSE);
      out.props[key] = text;
      g_free(text);
    }
    g_variant_unref(value);
  }
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  // The array holds its children boxed as variants; "v" unboxes one, leaving the same (ia{sv}av)
  // shape for the recursive call.
  while (g_variant_iter_next(&iter, "v", &child)) {
    out.children.push_back(read_item(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

ProofreadingMode mode(std::string id, std::string name, bool obsidian) {
  ProofreadingMode m = builtin_proofreading_mode();
  m.id = std::move(id);
  m.name = std::move(name);
  m.useForObsidian = obsidian;
  // Uses m.id because id has been moved from by now: mode "a" gets "prompt a".
  m.prompt = "prompt " + m.id;
  return m;
}

// Both modes go into the submenu and "a" is the default, so a new menu shows two items with the
// mark on the first.
AppSettings two_modes() {
  AppSettings s = default_app_settings();
  s.proofreadingModes = {mode("a", "モードA", true), mode("c", "モードC", true)};
  s.defaultProofreadingMode = "a";
  return s;
}

// The program's tray on a private desktop, and a panel's view of it.
class ExportedTray : public ::testing::Test {
 protected:
  // One desktop serves the whole suite, as GTK is initialised once per process. adopt() has to
  // come before gtk_init_check. A failure is not reported here: gtk_ready_ stays false and SetUp
  // fails each test with the desktop's log.
  static void SetUpTestSuite() {
    desktop_ = new testing::PrivateDesktop({.window_manager = false, .accessibility = true});
    if (!desktop_->ready()) return;
    desktop_->adopt();
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    // Dropped before the desktop is deleted, since the connection belongs to that desktop's bus.
    if (program_bus_) g_object_unref(program_bus_);
    program_bus_ = nullptr;
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << desktop_->log();
    ASSERT_TRUE(gtk_ready_);
    GError* error = nullptr;
    // The program's own connection, which the indicator shares; held, so it
    // stays the one connection for the whole test.
    if (!program_bus_) program_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(program_bus_) << (error ? error->message : "");
    // The unique name addresses this very connection, so the panel's calls need no well-known name
    // to be claimed first.
    program_name_ = g_dbus_connection_get_unique_name(program_bus_);
    // The panel: a connection of its own on the same bus.
    panel_ =
        g_dbus_connection_new_for_address_sync(desktop_->bus_address().c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    ASSERT_TRUE(panel_) << (error ? error->message : "");
  }
  void TearDown() override {
    // The tray goes first because its click callback uses ctx_, which default member destruction
    // would end before tray_. panel_ may be null here, as TearDown also runs after a failed SetUp.
    tray_.reset();
    if (panel_) g_object_unref(panel_);
  }

  void create(const AppSettings& settings) {
    state_.emplace(settings);
    tray_.emplace(dir_.path());
    // Built last, from the state and tray emplaced above. The two null entries are the show and
    // quit callbacks, so tests here must not click those items.
    ctx_.emplace(TrayContext{*state_, events_, *tray_,
                             [this](const AppSettings& s) -> std::expected<void, std::string> {
                               // Counted before the refusal, so a failed write also raises writes_
                               // and a test can wait for it.
                               ++writes_;
                               if (write_error_) return std::unexpected(*write_error_);
                               (void)s;
                               return {};
                             },
                             nullptr, nullptr, [](const AppSettings& s) { return settings_to_json(s); }});
    // Sixteen pixels of four bytes, 64 in all; static, so they outlast this call.
    static const std::uint8_t pixels[4 * 4 * 4] = {};
    auto made = tray_->create_icon({kTrayIconId, {4, 4, pixels}, kTrayTooltip, true}, *build_tray_menu(settings),
                                   [this](const std::string& id) {
                                     clicked_.push_back(id);
                                     on_tray_menu_event(*ctx_, id);
                                   });
    ASSERT_TRUE(made) << made.error();
    // The indicator goes on the bus once its connection is up, and the menu
    // it names once the menu's own export has come round: a panel may ask
    // for it from then on.
    ASSERT_TRUE(spin_until([&] { return layout(true).has_value(); }));
  }

  // The panel's call, answered while the program's loop runs.
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args,
                 const GVariantType* reply, bool quiet = false) {
    // The tray answers from this same thread's loop. A blocking call would stop the loop and wait
    // for a reply that could not come, so the call is asynchronous and the loop turns until it is
    // done.
    GAsyncResult* result = await_async([&](GAsyncReadyCallback done, gpointer data) {
      g_dbus_connection_call(panel_, program_name_.c_str(), path.c_str(), interface, method, args, reply,
                             G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, done, data);
    });
    if (!result) return nullptr;
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_finish(panel_, result, &error);
    g_object_unref(result);
    // Quiet is for the polling in create(), where errors are expected until the menu is on the
    // bus. Elsewhere a failed call fails the test.
    if (!out && !quiet) ADD_FAILURE() << method << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return out;
  }

  // Where the icon says its menu is, as a panel asks.
  std::string menu_path(bool quiet = false) {
    GVariant* reply = call("/org/ayatana/NotificationItem/main_tray", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), quiet);
    if (!reply) return "";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Copied into a string before the variant that owns the text is released.
    std::string path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return path;
  }

  std::optional<Exported> layout(bool quiet = false) {
    const std::string path = menu_path(quiet);
    // An empty path means the icon did not answer, which create() takes as "not yet" and polls
    // again.
    if (path.empty()) return std::nullopt;
    const gchar* none[] = {nullptr};
    // Asks from item 0, the root, with depth -1 for all levels and an empty name list for all
    // properties.
    GVariant* reply = call(path, kMenuInterface, "GetLayout", g_variant_new("(ii^as)", 0, -1, none),
                           G_VARIANT_TYPE("(u(ia{sv}av))"), quiet);
    if (!reply) return std::nullopt;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    Exported out = read_item(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }

  void click(int id) {
    // Sends id, event name, data and timestamp. The reply says nothing of what the click led to,
    // so tests watch writes_ or marks() for that.
    GVariant* reply = call(menu_path(), kMenuInterface, "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply) g_variant_unref(reply);
  }

  // The check marks of the submenu, by label.
  std::map<std::string, std::string> marks() {
    std::map<std::string, std::string> out;
    auto root = layout();
    // Without a layout or the submenu the map stays empty, so a comparison fails where a null
    // pointer would have crashed.
    if (!root) return out;
    if (const Exported* sub = root->child_labelled("テキスト補正")) {
      for (const auto& item : sub->children) out[item.prop("label")] = item.prop("toggle-state");
    }
    return out;
  }

  static inline testing::PrivateDesktop* desktop_ = nullptr;
  static inline bool gtk_ready_ = false;
  static inline GDBusConnection* program_bus_ = nullptr;
  testing::TempDir dir_;
  std::string program_name_;
  GDBusConnection* panel_ = nullptr;
  std::optional<AppState> state_;
  testing::RecordingEmitter events_;
  std::optional<AppIndicatorTray> tray_;
  std::optional<TrayContext> ctx_;
  // While set, the settings write is refused with this text.
  std::optional<std::string> write_error_;
  int writes_ = 0;
  std::vector<std::string> clicked_;
};

TEST_F(ExportedTray, TheCheckMarkFollowsTheSettingsWhateverTheClick) {
  create(two_modes());
  ASSERT_EQ(marks(), (std::map<std::string, std::string>{{"モードA", "1"}, {"モードC", "0"}}));
  // Reads the layout anew for each click, because a rebuilt menu need not keep its ids. The marks
  // compared above show that both labels exist.
  auto id_of = [&](const std::string& label) {
    auto root = layout();
    return root->child_labelled("テキスト補正")->child_labelled(label)->id;
  };

  // Refused by validation: the menu keeps its one mark where it was.
  write_error_ = "テキスト補正モード「モードC」のプロンプトを入力してください。";
  click(id_of("モードC"));
  ASSERT_TRUE(spin_until([&] { return writes_ == 1; }));
  // The choice stays in memory although the write was refused, so state says "c" while the menu
  // still marks "a". The mark moves with a rebuild, and a refused write brings none.
  EXPECT_EQ(state_->lock()->current_settings.defaultProofreadingMode, "c");
  EXPECT_EQ(marks(), (std::map<std::string, std::string>{{"モードA", "1"}, {"モードC", "0"}}));

  // Taken: the rebuilt menu carries the mark on the new mode alone.
  write_error_.reset();
  click(id_of("モードC"));
  ASSERT_TRUE(spin_until([&] { return writes_ == 2; }));
  std::map<std::string, std::string> taken{{"モードA", "0"}, {"モードC", "1"}};
  // The rebuilt menu reaches the bus some time after the write, so the marks are polled until they
  // match.
  EXPECT_TRUE(spin_until([&] { return marks() == taken; })) << marks()["モードA"] << marks()["モードC"];
}

TEST_F(ExportedTray, TheModeSubmenuStaysASubmenuWithoutItems) {
  AppSettings s = two_modes();
  // No mode qualifies any more, which leaves the submenu with nothing in it.
  for (auto& m : s.proofreadingModes) m.useForObsidian = false;
  create(s);
  // The first round reads the menu as created, the second the one that refresh_tray_menu put in
  // its place at the end of the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "created" : "rebuilt");
    auto root = layout();
    ASSERT_TRUE(root);
    // Stops the test before the fixed indexes 0 to 3 below could run past the end.
    ASSERT_GE(root->children.size(), 4u);
    const Exported& sub = root->children[0];
    EXPECT_EQ(sub.prop("label"), "テキスト補正");
    EXPECT_EQ(sub.prop("children-display"), "submenu");
    EXPECT_TRUE(sub.children.empty());
    EXPECT_EQ(root->children[1].prop("type"), "separator");
    EXPECT_EQ(root->children[2].prop("label"), "設定を開く");
    EXPECT_EQ(root->children[2].prop("children-display"), "");
    EXPECT_EQ(root->children[3].prop("label"), "終了");
    refresh_tray_menu(*state_, *tray_);
  }
}

}  // namespace
}  // namespace orvane
