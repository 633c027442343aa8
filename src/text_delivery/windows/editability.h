#pragma once
// The Win32 half of the editability probe: which window classes are edit
// controls, and the verdict their read-only style gives.
#include <string_view>

#include "text_delivery/editability_probe.h"

namespace orvane {

inline constexpr unsigned long kEditReadOnlyStyle = 0x800;  // ES_READONLY

// "edit" exactly, or 8 bytes or more starting with "richedit", after ASCII
// capitals became small letters.
bool is_edit_class(std::string_view class_name);

// Fills editClassMatched and classVerdict from the focus window's class and
// style.
void apply_class_verdict(EditabilityProbe& probe, std::string_view class_name, unsigned long style);

}  // namespace orvane
