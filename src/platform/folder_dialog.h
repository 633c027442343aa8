#pragma once
// A modal folder chooser. Returns the chosen folder, or none when cancelled.
#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Runs on the event-loop thread and returns when the user closes it.
  virtual std::optional<std::filesystem::path> choose_folder(const std::string& title) = 0;
};

}  // namespace orvane
