#pragma once
// Whether a settings record may be saved: the rules in their fixed order, the
// first failing rule's message as the error.
#include <expected>
#include <string>
#include <string_view>

#include "config/app_settings.h"

namespace orvane {

std::expected<void, std::string> validate_settings(const AppSettings& settings);

// Exactly 7 bytes: "#" and six hexadecimal digits of either case.
bool is_hex_color(std::string_view text);

// True when an extra-headers text parses as a JSON object and one of its
// member names or string values holds a CR, LF or NUL: such a member would
// split or cut the HTTP request it is sent with. Texts that do not parse
// are left to the request step, which reports them itself.
bool headers_text_has_line_break(std::string_view headers_text);

}  // namespace orvane
