#pragma once
// Opens an outside address (http, https, mailto) in the desktop's browser.
#include <expected>
#include <string>

namespace orvane {

// xdg-open by absolute path with the address as its one argument; no shell,
// not waited for. Other schemes are refused.
std::expected<void, std::string> open_uri_in_browser(const std::string& uri);

}  // namespace orvane
