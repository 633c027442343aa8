// A small Win32 program the Windows tests drive from outside:
//   tree FILE     starts "grandchild", writes "child grandchild in-job console"
//                 to FILE and waits until it is ended;
//   grandchild    waits until it is ended;
//   fields FILE   a window with an EDIT, a read-only EDIT and a RichEdit;
//                 writes their handles to FILE and runs until closed;
//                 WM_APP with a child's id (1, 2, 3) focuses that child;
//   hold-clipboard FILE  opens the clipboard, writes FILE, keeps it open.
#include <windows.h>
#include <richedit.h>

#include <cstdio>
#include <string>

namespace {

bool write_text_file(const wchar_t* path, const std::string& text) {
  // Written beside and moved into place, so a reader sees all or nothing.
  std::wstring temp = std::wstring(path) + L".part";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING) != 0;
}

int run_tree(const wchar_t* file) {
  BOOL in_job = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
  bool console = GetConsoleWindow() != nullptr;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" grandchild";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    return 3;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  char line[96];
  std::snprintf(line, sizeof line, "%lu %lu %d %d", GetCurrentProcessId(), info.dwProcessId, in_job ? 1 : 0,
                console ? 1 : 0);
  if (!write_text_file(file, line)) return 4;
  Sleep(INFINITE);
  return 0;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {  // focus the child with this id
    SetFocus(GetDlgItem(window, static_cast<int>(wparam)));
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int run_fields(const wchar_t* file) {
  LoadLibraryW(L"riched20.dll");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = window_proc;
  cls.hInstance = instance;
  cls.lpszClassName = L"OrvaneHelperFields";
  RegisterClassW(&cls);
  HWND top = CreateWindowExW(0, cls.lpszClassName, L"orvane helper", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                             420, 260, nullptr, nullptr, instance, nullptr);
  HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | ES_MULTILINE, 10,
                              10, 380, 50, top, reinterpret_cast<HMENU>(1), instance, nullptr);
  HWND read_only = CreateWindowExW(0, L"Edit", L"fixed", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_READONLY, 10, 70,
                                   380, 24, top, reinterpret_cast<HMENU>(2), instance, nullptr);
  HWND rich = CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE, 10, 104, 380,
                              100, top, reinterpret_cast<HMENU>(3), instance, nullptr);
  if (!top || !edit || !read_only || !rich) return 5;
  SetFocus(edit);
  char line[160];
  std::snprintf(line, sizeof line, "%llu %llu %llu %llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(top)),
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(edit)),
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(read_only)),
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(rich)));
  if (!write_text_file(file, line)) return 4;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"tree" && argc > 2) return run_tree(argv[2]);
  if (mode == L"grandchild") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"fields" && argc > 2) return run_fields(argv[2]);
  if (mode == L"hold-clipboard" && argc > 2) {
    // Opened for a window of ours, as a program does, not for no window.
    HWND owner = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!OpenClipboard(owner) || !write_text_file(argv[2], "open")) return 6;
    Sleep(INFINITE);
  }
  return 2;
}
