#pragma once
// What happens when the X display goes away (a logout, the X server ending):
// GDK would end the process at once, leaving the speech server running.
#include <functional>

namespace orvane {

// Call after gtk_init. From then on a lost display connection, on whichever
// thread notices it first, runs `steps` once and ends the process with code 1;
// any other thread that notices waits for that end.
void on_display_lost(std::function<void()> steps);

}  // namespace orvane
