#include <gtest/gtest.h>

#include "text_delivery/editability_probe.h"

namespace orvane {
namespace {

constexpr auto E = Editability::Editable, N = Editability::NotEditable, U = Editability::Undecided;

struct Row {
  std::uint8_t text_edit, caret, edit_class, enabled, writable;
  Editability class_verdict, expected;
};

TEST(EditabilityVerdict, FollowsTheTableInOrder) {
  const Row rows[] = {
      // Disabled or read-only wins over everything else.
      {1, 1, 1, 0, 1, E, N},
      {1, 1, 1, 1, 0, E, N},
      {1, 1, 1, 2, 0, U, N},
      // A writable value: the class decides through its low bit.
      {0, 0, 0, 1, 1, E, E},
      {0, 0, 0, 2, 1, U, E},
      {1, 1, 1, 1, 1, N, N},
      // Value undetermined, an edit class that is writable: the text-edit
      // interface, or the class with a caret.
      {1, 0, 0, 1, 2, E, E},
      {0, 1, 1, 1, 2, E, E},
      {0, 0, 1, 1, 2, E, U},
      {0, 1, 0, 1, 2, E, U},
      // A read-only edit class.
      {1, 1, 1, 1, 2, N, N},
      // Nothing from the class: the text-edit interface alone.
      {1, 0, 0, 2, 2, U, E},
      {0, 1, 1, 2, 2, U, U},
      // A fresh probe (nothing reached) cannot be judged.
      {0, 0, 0, 2, 2, U, U},
  };
  for (const auto& r : rows) {
    EditabilityProbe p;
    p.textEditPattern = r.text_edit;
    p.caretPresent = r.caret;
    p.editClassMatched = r.edit_class;
    p.enabled = r.enabled;
    p.valueWritable = r.writable;
    p.classVerdict = r.class_verdict;
    EXPECT_EQ(editability_verdict(p), r.expected)
        << "textEdit " << int(r.text_edit) << " caret " << int(r.caret) << " class " << int(r.edit_class) << " enabled "
        << int(r.enabled) << " writable " << int(r.writable) << " classVerdict " << int(r.class_verdict);
  }
  EXPECT_EQ(editability_verdict(EditabilityProbe{}), U);
}

}  // namespace
}  // namespace orvane
