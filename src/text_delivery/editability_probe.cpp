/*
 * Ranks one probe's observations. A disabled control or a read-only value settles the verdict
 * first; the switch on the class is reached only when valueWritable is neither 0 nor 1.
 */
#include "text_delivery/editability_probe.h"

namespace orvane {

Editability editability_verdict(const EditabilityProbe& p) {
  if (p.enabled == 0 || p.valueWritable == 0) return Editability::NotEditable;
  if (p.valueWritable == 1)
    return (static_cast<std::uint8_t>(p.classVerdict) & 1) ? Editability::NotEditable : Editability::Editable;
  switch (p.classVerdict) {
    case Editability::Editable:
      // An edit class needs a caret as well, while a text edit pattern suffices alone.
      return p.textEditPattern == 1 || (p.editClassMatched == 1 && p.caretPresent == 1) ? Editability::Editable
                                                                                        : Editability::Undecided;
    case Editability::NotEditable: return Editability::NotEditable;
    case Editability::Undecided: break;
  }
  return p.textEditPattern == 1 ? Editability::Editable : Editability::Undecided;
}

}  // namespace orvane
