#pragma once
// The line ends a dropped text is handed over with.
#include <string>
#include <string_view>

namespace orvane {

// Every line end (CR LF, a lone CR, a lone LF) becomes CR LF.
std::string with_crlf_line_ends(std::string_view text);

}  // namespace orvane
