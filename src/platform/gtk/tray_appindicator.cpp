#include "platform/gtk/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <unistd.h>

#include <fmt/format.h>

namespace orvane {

struct AppIndicatorTray::Icon {
  std::filesystem::path image_file;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void(const std::string&)> on_menu_event;
  bool filling = false;  // check items are set while building, not clicked
};

namespace {

struct ItemData {
  AppIndicatorTray::Icon* icon;
  std::string id;
  bool checked = false;
};

void on_activate(GtkMenuItem* widget, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (item->icon->filling || !item->icon->on_menu_event) return;
  // GTK has just toggled the clicked check item. Its mark shows the settings,
  // not the click: a choice that is refused leaves the menu as it was, one
  // that is taken rebuilds it.
  if (GTK_IS_CHECK_MENU_ITEM(widget)) {
    item->icon->filling = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked);
    item->icon->filling = false;
  }
  // The handler may replace this very menu, so the id is copied first.
  const std::string id = item->id;
  item->icon->on_menu_event(id);
}

GtkWidget* build_menu(AppIndicatorTray::Icon& icon, const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case TrayMenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case TrayMenuItem::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(icon, item.children));
        break;
      case TrayMenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case TrayMenuItem::Kind::Item: widget = gtk_menu_item_new_with_label(item.text.c_str()); break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == TrayMenuItem::Kind::Item || item.kind == TrayMenuItem::Kind::Check) {
      auto* data = new ItemData{&icon, item.id, item.checked};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(on_activate), data,
          [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // Our own reference: the indicator drops its one when the menu is replaced
  // or the indicator goes, and the menu must outlive both until we destroy it.
  g_object_ref_sink(menu);
  return menu;
}

// The exported menu marks an item as a submenu only while it has children;
// a submenu without items stays one, so panels still show it as such. The
// exported tree follows the GtkMenu item for item.
void mark_submenus(DbusmenuMenuitem* parent, const std::vector<TrayMenuItem>& items) {
  GList* children = dbusmenu_menuitem_get_children(parent);
  if (g_list_length(children) != items.size()) return;
  for (const TrayMenuItem& item : items) {
    auto* exported = static_cast<DbusmenuMenuitem*>(children->data);
    children = children->next;
    if (item.kind != TrayMenuItem::Kind::Submenu) continue;
    dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    mark_submenus(exported, item.children);
  }
}

void mark_exported_submenus(AppIndicator* indicator, const std::vector<TrayMenuItem>& items) {
  DbusmenuServer* server = nullptr;
  g_object_get(indicator, "dbus-menu-server", &server, nullptr);
  if (!server) return;
  DbusmenuMenuitem* root = nullptr;
  g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
  if (root) {
    mark_submenus(root, items);
    g_object_unref(root);
  }
  g_object_unref(server);
}

void release_menu(GtkWidget* menu) {
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(std::filesystem::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

AppIndicatorTray::~AppIndicatorTray() {
  for (auto& [id, icon] : icons_) {
    if (icon->indicator) g_object_unref(icon->indicator);
    if (icon->menu) release_menu(icon->menu);
    std::error_code ec;
    std::filesystem::remove(icon->image_file, ec);
  }
}

std::expected<void, std::string> AppIndicatorTray::create_icon(const TrayIconSpec& spec, const TrayMenu& menu,
                                                               std::function<void(const std::string&)> on_menu_event) {
  if (icons_.contains(spec.id)) return std::unexpected(fmt::format("tray icon {} exists already", spec.id));
  if (!spec.image.pixels || spec.image.width == 0) return std::unexpected(std::string("tray icon has no image"));
  // The indicator service loads icons by file name.
  const std::string icon_name = fmt::format("orvane-{}-{}", spec.id, getpid());
  const auto icon_path = icon_dir_ / (icon_name + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec.image.pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(spec.image.width), static_cast<int>(spec.image.height),
                                               static_cast<int>(spec.image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "could not write the tray icon";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  auto icon = std::make_unique<Icon>();
  icon->image_file = icon_path;
  icon->on_menu_event = std::move(on_menu_event);
  icon->indicator = app_indicator_new(spec.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!icon->indicator) return std::unexpected(std::string("could not create the tray icon"));
  app_indicator_set_icon_theme_path(icon->indicator, icon_dir_.c_str());
  app_indicator_set_icon_full(icon->indicator, icon_name.c_str(), spec.tooltip.c_str());
  app_indicator_set_title(icon->indicator, spec.tooltip.c_str());
  icon->filling = true;
  icon->menu = build_menu(*icon, menu.items);
  icon->filling = false;
  // The indicator opens the menu on either button.
  app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
  mark_exported_submenus(icon->indicator, menu.items);
  app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
  icons_.emplace(spec.id, std::move(icon));
  return {};
}

bool AppIndicatorTray::has_icon(const std::string& id) const { return icons_.contains(id); }

std::expected<void, std::string> AppIndicatorTray::set_menu(const std::string& id, const TrayMenu& menu) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::unexpected(fmt::format("tray icon {} not found", id));
  Icon& icon = *it->second;
  icon.filling = true;
  GtkWidget* fresh = build_menu(icon, menu.items);
  icon.filling = false;
  app_indicator_set_menu(icon.indicator, GTK_MENU(fresh));
  mark_exported_submenus(icon.indicator, menu.items);
  // The old menu may be the one whose item is being activated right now.
  GtkWidget* old = icon.menu;
  icon.menu = fresh;
  if (old)
    g_idle_add(
        [](gpointer w) {
          release_menu(GTK_WIDGET(w));
          return G_SOURCE_REMOVE;
        },
        old);
  return {};
}

}  // namespace orvane
