#pragma once
// What the Windows tests share: the helper program beside them, waiting for a
// state with a generous deadline, and small file reads.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace orvane::testing {

inline std::filesystem::path own_folder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path();
}

inline std::filesystem::path helper_program() { return own_folder() / "orvane_win_helper.exe"; }

// True once `done` holds; false when it still does not after `limit` (a
// busy machine, not a speed goal). Messages of this thread keep flowing.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// A process handle that closes itself.
struct OwnedHandle {
  HANDLE h = nullptr;
  explicit OwnedHandle(HANDLE handle = nullptr) : h(handle) {}
  ~OwnedHandle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
};

}  // namespace orvane::testing
