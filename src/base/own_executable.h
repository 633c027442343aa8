#pragma once
// Where the running program's own file is: the speech server and an update
// are looked for beside it, and a restart runs it again.
#include <filesystem>
#include <optional>

namespace orvane {

// An absolute path; none when the system does not tell (no /proc, say).
std::optional<std::filesystem::path> own_executable_path();

}  // namespace orvane
