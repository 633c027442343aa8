/*
 * Encrypts and decrypts byte strings through one helper that both public methods call with a
 * direction flag. The helper copies the system's output into a string, then wipes and frees that
 * buffer.
 */
#include "platform/windows/dpapi_key_protector.h"

#include <windows.h>
#include <dpapi.h>

#include <cstdint>

#include "platform/windows/windows_text.h"

namespace orvane {
namespace {

std::expected<std::string, std::string> transform(std::string_view bytes, bool protect) {
  // DATA_BLOB counts bytes in a DWORD, so a size of 4294967296 would be cast to 0.
  if (static_cast<std::uint64_t>(bytes.size()) >= (std::uint64_t{1} << 32)) {
    return std::unexpected(std::string("APIキーが長すぎます。"));
  }
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB out{0, nullptr};
  BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) {
    // Read before LocalFree, which may overwrite the thread's last error.
    DWORD code = GetLastError();
    if (out.pbData) LocalFree(out.pbData);
    return std::unexpected(kKeyProtectionError + windows_error_text(code));
  }
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  if (out.pbData) {
    // After decryption this buffer holds the plain text, so it is wiped before going back to the
    // heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
  }
  return result;
}

}  // namespace

std::expected<std::string, std::string> DpapiKeyProtector::protect(std::string_view plain) const {
  return transform(plain, true);
}

std::expected<std::string, std::string> DpapiKeyProtector::unprotect(std::string_view sealed) const {
  return transform(sealed, false);
}

}  // namespace orvane
