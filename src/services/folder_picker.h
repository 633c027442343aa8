#pragma once
// The shell's modal folder picker (GtkFileChooserNative on Linux): no
// title, no starting folder, no filters. Blocks until it closes.
#include <filesystem>
#include <optional>

namespace orvane {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // The chosen folder, or none when the user cancelled.
  virtual std::optional<std::filesystem::path> pick_folder() = 0;
};

}  // namespace orvane
