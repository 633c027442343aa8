#pragma once
// The key folders' port, which each platform implements: a folder that only
// its user can list or change.
#include <expected>
#include <filesystem>

namespace orvane {

// Creates `folder` (and missing parents) as the user's own, and takes group
// and other access from one that already exists: keys go only into a folder
// nobody else can list or swap files in. The error is an errno value.
std::expected<void, int> make_private_folder(const std::filesystem::path& folder);

}  // namespace orvane
