// A small Win32 program the Windows tests drive from outside:
//   tree FILE     starts "grandchild", writes "child grandchild in-job console"
//                 to FILE and waits until it is ended;
//   grandchild    waits until it is ended;
//   fields FILE   a window with an EDIT, a read-only EDIT and a RichEdit;
//                 writes their handles to FILE and runs until closed;
//                 WM_APP with a child's id (1, 2, 3) focuses that child;
//   hold-clipboard FILE  opens the clipboard, writes FILE, keeps it open;
//   drop-target FILE  a window registered as an OLE drop target that takes
//                 CF_UNICODETEXT as a copy; writes its handle to FILE, then
//                 FILE.enter "key-state offered-effects" at a DragEnter,
//                 FILE.over "x y" at a DragOver, FILE.leave at a DragLeave
//                 and FILE.drop (the text's UTF-16 bytes) at a Drop; runs
//                 until ended.
#include <windows.h>
#include <ole2.h>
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

// Tells the test what to drive (the window handles), then serves the windows
// until the test ends the helper.
int announce_and_serve(const wchar_t* file, const char* line) {
  if (!write_text_file(file, line)) return 4;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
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
  HWND top = CreateWindowExW(0, cls.lpszClassName, L"orvane helper", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 420,
                             260, nullptr, nullptr, instance, nullptr);
  HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | ES_MULTILINE, 10,
                              10, 380, 50, top, reinterpret_cast<HMENU>(1), instance, nullptr);
  HWND read_only = CreateWindowExW(0, L"Edit", L"fixed", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_READONLY, 10, 70, 380,
                                   24, top, reinterpret_cast<HMENU>(2), instance, nullptr);
  HWND rich = CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE, 10, 104, 380,
                              100, top, reinterpret_cast<HMENU>(3), instance, nullptr);
  if (!top || !edit || !read_only || !rich) return 5;
  SetFocus(edit);
  char line[160];
  std::snprintf(line, sizeof line, "%llu %llu %llu %llu",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(top)),
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(edit)),
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(read_only)),
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(rich)));
  return announce_and_serve(file, line);
}

class RecordingDropTarget : public IDropTarget {
 public:
  explicit RecordingDropTarget(std::wstring report) : report_(std::move(report)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IDropTarget))) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives as long as the program.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    char line[64];
    std::snprintf(line, sizeof line, "%lu %lu", keys, *effect);
    write_text_file((report_ + L".enter").c_str(), line);
    FORMATETC format = text_format();
    has_text_ = data && data->QueryGetData(&format) == S_OK;
    *effect = chosen(*effect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    char line[64];
    std::snprintf(line, sizeof line, "%ld %ld", at.x, at.y);
    write_text_file((report_ + L".over").c_str(), line);
    *effect = chosen(*effect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    write_text_file((report_ + L".leave").c_str(), "left");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    *effect = chosen(*effect);
    FORMATETC format = text_format();
    STGMEDIUM medium{};
    if (*effect == DROPEFFECT_NONE || FAILED(data->GetData(&format, &medium))) return S_OK;
    std::string bytes;
    if (const auto* text = static_cast<const wchar_t*>(GlobalLock(medium.hGlobal))) {
      bytes.assign(reinterpret_cast<const char*>(text), wcslen(text) * sizeof(wchar_t));
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    write_text_file((report_ + L".drop").c_str(), bytes);
    return S_OK;
  }

 private:
  static FORMATETC text_format() { return FORMATETC{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }
  DWORD chosen(DWORD offered) const {
    return has_text_ && (offered & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  }

  std::wstring report_;
  bool has_text_ = false;
};

int run_drop_target(const wchar_t* file) {
  // Calls from OLE arrive through this single-threaded apartment's message loop.
  if (FAILED(OleInitialize(nullptr))) return 7;
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"OrvaneHelperDropTarget";
  RegisterClassW(&cls);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"orvane drop target",
                                WS_POPUP | WS_VISIBLE | WS_BORDER, 700, 300, 300, 200, nullptr, nullptr, cls.hInstance,
                                nullptr);
  static RecordingDropTarget target(file);
  if (!window || FAILED(RegisterDragDrop(window, &target))) return 8;
  char line[32];
  std::snprintf(line, sizeof line, "%llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  return announce_and_serve(file, line);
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
  if (mode == L"drop-target" && argc > 2) return run_drop_target(argv[2]);
  if (mode == L"hold-clipboard" && argc > 2) {
    // Opened for a window of ours, as a program does, not for no window.
    HWND owner = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!OpenClipboard(owner) || !write_text_file(argv[2], "open")) return 6;
    Sleep(INFINITE);
  }
  return 2;
}
