// The factories of the Windows build hand out the Windows forms.
#include <windows.h>

#include <gtest/gtest.h>

#include "compose/drag_source_factory.h"
#include "compose/shortcut_factory.h"
#include "compose/text_delivery_factory.h"
#include "platform/windows/drag_source_windows.h"
#include "platform/windows/modifier_hook_windows.h"
#include "text_delivery/windows/windows_text_delivery.h"

namespace orvane {
namespace {

TEST(WindowsComposition, TextDeliveryIsTheWindowsDelivery) {
  auto delivery = make_text_delivery();
  // The cast gives null for an empty pointer as well as for an object of another class, so this
  // one check catches both.
  EXPECT_NE(dynamic_cast<WindowsTextDelivery*>(delivery.get()), nullptr);
}

TEST(WindowsComposition, ChordHookIsTheLowLevelKeyboardHook) {
  auto hook = make_chord_hook();
  EXPECT_NE(dynamic_cast<WindowsModifierHook*>(hook.get()), nullptr);
}

TEST(WindowsComposition, DragSourceIsTheOleDragSource) {
  // The lookup answers each label with no window, which is enough here because the test looks only
  // at the object's type and starts no drag.
  auto drag = make_drag_source([](std::string_view) { return std::optional<HWND>(); });
  EXPECT_NE(dynamic_cast<WindowsDragSource*>(drag.get()), nullptr);
}

}  // namespace
}  // namespace orvane
