#pragma once
// PATH as Windows reads it: ";" separates entries, and a part in double
// quotes may hold ";" (the quotes themselves are dropped).
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

std::vector<std::string> split_windows_path_list(std::string_view path_list);

}  // namespace orvane
