#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary, and the system's message for a
// Win32 error code.
#include <windows.h>

#include <string>
#include <string_view>

namespace orvane {

// Invalid UTF-8 becomes U+FFFD.
std::wstring utf8_to_wide(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view text);

// "message (os error N)"; the code alone in that form when the system has no
// message for it.
std::string windows_error_text(DWORD code);
// The HRESULT as 0x and eight upper-case hexadecimal digits.
std::string hresult_hex(HRESULT hr);
// The system's message followed by the code in parentheses, or the code alone.
std::string hresult_text(HRESULT hr);

}  // namespace orvane
