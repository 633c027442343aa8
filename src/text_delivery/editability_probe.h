#pragma once
// The observations of one probe of the focused control, and the verdict the
// delivery draws from them. Platform-free, so the table is tested on its own.
#include <cstdint>

#include "capture/capture_ports.h"

namespace orvane {

struct EditabilityProbe {
  std::uint8_t textEditPattern = 0;                   // the focused object takes text edits
  std::uint8_t caretPresent = 0;                      // it shows a caret
  std::uint8_t editClassMatched = 0;                  // its kind is a text field
  std::uint8_t enabled = 2;                           // 0 no, 1 yes, 2 not determined
  std::uint8_t valueWritable = 2;                     // 0 read-only, 1 writable, 2 not determined
  Editability classVerdict = Editability::Undecided;  // from its kind and read-only state
};

Editability editability_verdict(const EditabilityProbe& probe);

}  // namespace orvane
