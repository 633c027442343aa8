#pragma once
// The text a drop hands over: every line end as CR LF.
#include <string>
#include <string_view>

namespace orvane {

// CR LF and a lone CR become LF, then every LF becomes CR LF.
std::string with_crlf_line_ends(std::string_view text);

}  // namespace orvane
