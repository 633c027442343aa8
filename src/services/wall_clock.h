#pragma once
// The local clock as the services read it: injected so tests can stand at
// any moment (midnight, a fixed time stamp).
#include <chrono>
#include <functional>
#include <string>

#include "platform/local_time.h"

namespace orvane {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

WallClock system_wall_clock();

}  // namespace orvane
