#pragma once
// The folder chooser as GtkFileChooserNative in folder mode (the desktop
// portal's dialog where there is one).
#include <functional>

#include "platform/folder_dialog.h"

typedef struct _GtkWidget GtkWidget;

namespace orvane {

class GtkFolderDialog : public FolderDialog {
 public:
  // `parent` gives the dialog's transient parent (the settings window), or null.
  explicit GtkFolderDialog(std::function<GtkWidget*()> parent) : parent_(std::move(parent)) {}
  std::optional<std::filesystem::path> choose_folder(const std::string& title) override;

 private:
  std::function<GtkWidget*()> parent_;
};

}  // namespace orvane
