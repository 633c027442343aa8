// On Windows the codes our file and process helpers report are Win32 error
// codes, so their text comes from the system's message table.
#include "services/system_error_text.h"

#include "platform/windows/windows_text.h"

namespace orvane {

std::string system_error_text(int code) { return windows_error_text(static_cast<DWORD>(code)); }

std::string system_error_text(const std::error_code& code) {
  if (code.category() == std::system_category()) return system_error_text(code.value());
  return code.message();
}

std::string last_system_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

}  // namespace orvane
