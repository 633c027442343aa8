// What the speech-server search reads of a Windows process: the path of its
// own executable and PATH, both as UTF-16.
#include <windows.h>

#include <cstdlib>

#include "engine/whisper_server_location.h"
#include "platform/windows/windows_text.h"

namespace orvane {

ExecutableSearch ExecutableSearch::from_process() {
  ExecutableSearch search;
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) {
      buffer.resize(n);
      std::filesystem::path self(buffer);
      if (self.is_absolute()) search.own_executable = self;
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  if (const wchar_t* path = _wgetenv(L"PATH")) search.path_variable = wide_to_utf8(path);
  return search;
}

}  // namespace orvane
