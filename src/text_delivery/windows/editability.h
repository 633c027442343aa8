#pragma once
// The editability probe's observations and how they become one verdict.
// Pure: the Win32 and UI Automation calls that fill a probe live in
// windows_text_delivery.cpp.
#include <cstdint>
#include <string_view>

#include "capture/capture_ports.h"

namespace orvane {

struct EditabilityProbe {
  std::uint8_t textEditPattern = 0;  // 0 or 1
  std::uint8_t caretPresent = 0;     // 0 or 1
  std::uint8_t editClassMatched = 0; // 0 or 1
  std::uint8_t enabled = 2;          // 0 no, 1 yes, 2 not determined
  std::uint8_t valueWritable = 2;    // 0 read-only, 1 writable, 2 not determined
  std::uint8_t classVerdict = 2;     // an Editability
};
static_assert(sizeof(EditabilityProbe) == 6);

inline constexpr unsigned long kEditReadOnlyStyle = 0x800;  // ES_READONLY

// "edit" exactly, or 8 bytes or more starting with "richedit", after ASCII
// capitals became small letters.
bool is_edit_class(std::string_view class_name);

// Fills editClassMatched and classVerdict from the focus window's class and
// style.
void apply_class_verdict(EditabilityProbe& probe, std::string_view class_name, unsigned long style);

Editability editability_verdict(const EditabilityProbe& probe);

}  // namespace orvane
