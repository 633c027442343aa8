#include "services/system_error_text.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orvane {

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU form returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string message = text ? text : "Unknown error";
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return fmt::format("{} (os error {})", message, code);
}

std::string system_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return system_error_text(code.value());
  }
  return code.message();
}

std::string last_system_error_text() { return system_error_text(errno); }

}  // namespace orvane
