#pragma once
// How an HTTP status appears in the user's messages: the three-digit code,
// a blank and the registry's reason phrase for it ("401 Unauthorized"), never
// the phrase the server sent; "<unknown status code>" for codes without one.
#include <string>
#include <string_view>

namespace orvane {

std::string_view http_reason_phrase(long code);
std::string http_status_text(long status);

}  // namespace orvane
