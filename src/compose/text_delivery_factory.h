#pragma once
// Delivery into other applications, in the form this build and display have.
#include <memory>

#include "capture/capture_ports.h"

namespace orvane {

// Never null: where there is nothing to deliver into, a form that never
// finds a target, so a finished text waits for drag and drop or is shown.
std::unique_ptr<TextDelivery> make_text_delivery();

}  // namespace orvane
