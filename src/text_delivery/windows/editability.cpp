/*
 * Judges a focused window by its class name and style, writing the result into the probe that
 * editability_verdict later weighs.
 */
#include "text_delivery/windows/editability.h"

#include <string>

namespace orvane {

bool is_edit_class(std::string_view class_name) {
  std::string lower(class_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "RichEdit20W" is lowered to "richedit20w" and matches; "EditBox" does not, since "edit" must
  // be the whole name.
  return lower == "edit" || (lower.size() >= 8 && lower.starts_with("richedit"));
}

void apply_class_verdict(EditabilityProbe& probe, std::string_view class_name, unsigned long style) {
  if (is_edit_class(class_name)) {
    probe.editClassMatched = 1;
    probe.classVerdict = (style & kEditReadOnlyStyle) ? Editability::NotEditable : Editability::Editable;
  } else {
    probe.editClassMatched = 0;
    probe.classVerdict = Editability::Undecided;
  }
}

}  // namespace orvane
