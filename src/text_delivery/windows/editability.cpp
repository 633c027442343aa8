#include "text_delivery/windows/editability.h"

#include <string>

namespace orvane {

bool is_edit_class(std::string_view class_name) {
  std::string lower(class_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "edit" || (lower.size() >= 8 && lower.starts_with("richedit"));
}

void apply_class_verdict(EditabilityProbe& probe, std::string_view class_name, unsigned long style) {
  if (is_edit_class(class_name)) {
    probe.editClassMatched = 1;
    probe.classVerdict = static_cast<std::uint8_t>((style & kEditReadOnlyStyle) ? Editability::NotEditable
                                                                                : Editability::Editable);
  } else {
    probe.editClassMatched = 0;
    probe.classVerdict = static_cast<std::uint8_t>(Editability::Undecided);
  }
}

Editability editability_verdict(const EditabilityProbe& probe) {
  if (probe.enabled == 0) return Editability::NotEditable;
  if (probe.valueWritable == 0) return Editability::NotEditable;
  // Writable: an unmatched class (2) and a writable edit class (0) both
  // give editable; a read-only edit class (1) does not.
  if (probe.valueWritable == 1) return static_cast<Editability>(probe.classVerdict & 1);
  switch (probe.classVerdict) {
    case 0:
      return probe.textEditPattern == 1 || (probe.editClassMatched == 1 && probe.caretPresent == 1)
                 ? Editability::Editable
                 : Editability::Undecided;
    case 1:
      return Editability::NotEditable;
    default:
      return probe.textEditPattern == 1 ? Editability::Editable : Editability::Undecided;
  }
}

}  // namespace orvane
