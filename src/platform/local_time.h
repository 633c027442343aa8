#pragma once
// Dates and times in the user's local time zone, as file names and records show them.
#include <chrono>
#include <string>

namespace orvane {

// strftime in the local time zone.
std::string format_local_time(std::chrono::system_clock::time_point when, const char* format);

}  // namespace orvane
