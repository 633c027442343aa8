#pragma once
// The operating system's message for an error code in the form the user sees
// after a message's ": ": the message, " (os error N)".
#include <string>
#include <system_error>

namespace orvane {

std::string system_error_text(int code);
std::string system_error_text(const std::error_code& code);
// For the calling thread's errno right now.
std::string last_system_error_text();

}  // namespace orvane
