/*
 * Shows GTK's native folder chooser and turns its outcome into an optional path.
 */
#include "platform/gtk/folder_dialog_gtk.h"

#include <gtk/gtk.h>

namespace orvane {

std::optional<std::filesystem::path> GtkFolderDialog::choose_folder(const std::string& title) {
  // Asked anew at each call, so no window pointer is kept between dialogs.
  GtkWidget* parent = parent_ ? parent_() : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "選択",
                                                             "キャンセル");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  std::optional<std::filesystem::path> chosen;
  // Runs a nested main loop until the user answers, so other events are still handled meanwhile.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // A choice without a local path gives null and counts as cancelled.
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace orvane
