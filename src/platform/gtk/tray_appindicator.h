#pragma once
// The tray icon as a StatusNotifierItem (libayatana-appindicator) with a
// GtkMenu built from the menu model. On the event-loop thread only.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/tray.h"

namespace orvane {

class AppIndicatorTray : public Tray {
 public:
  // The icon image is written as a PNG into `icon_dir` (the user's runtime
  // folder), where the indicator service reads it by name.
  explicit AppIndicatorTray(std::filesystem::path icon_dir);
  ~AppIndicatorTray() override;

  std::expected<void, std::string> create_icon(const TrayIconSpec& spec, const TrayMenu& menu,
                                               std::function<void(const std::string&)> on_menu_event) override;
  bool has_icon(const std::string& id) const override;
  std::expected<void, std::string> set_menu(const std::string& id, const TrayMenu& menu) override;

  struct Icon;

 private:
  std::filesystem::path icon_dir_;
  std::map<std::string, std::unique_ptr<Icon>> icons_;
};

}  // namespace orvane
