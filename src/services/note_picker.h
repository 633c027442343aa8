#pragma once
// The daily note's folder chosen with the platform's folder dialog.
#include "platform/folder_dialog.h"
#include "services/folder_picker.h"

namespace orvane {

class NotePicker : public FolderPicker {
 public:
  explicit NotePicker(FolderDialog& dialog) : dialog_(dialog) {}
  std::optional<std::filesystem::path> pick_folder() override { return dialog_.choose_folder(""); }

 private:
  FolderDialog& dialog_;
};

}  // namespace orvane
