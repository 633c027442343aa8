/*
 * Supplies a clock that reads the system time anew on each call.
 */
#include "services/wall_clock.h"

namespace orvane {

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace orvane
