/*
 * Formats a time point through a 64-byte buffer; text that does not fit with its terminator makes
 * strftime return 0 and gives an empty string.
 */
#include "platform/local_time.h"

#include <ctime>

namespace orvane {

std::string format_local_time(std::chrono::system_clock::time_point when, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace orvane
