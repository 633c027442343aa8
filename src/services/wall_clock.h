#pragma once
// The local clock as the services read it: injected so tests can stand at
// any moment (midnight, a fixed time stamp).
#include <chrono>
#include <functional>
#include <string>

namespace orvane {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

WallClock system_wall_clock();

// strftime in the local time zone.
std::string format_local_time(std::chrono::system_clock::time_point when, const char* format);

}  // namespace orvane
