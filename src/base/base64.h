#pragma once
// Standard Base64 (RFC 4648 alphabet, padded).
#include <expected>
#include <string>
#include <string_view>

namespace orvane {

std::string base64_encode(std::string_view bytes);
// Only the standard alphabet with its padding is accepted; the error names the fault.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace orvane
