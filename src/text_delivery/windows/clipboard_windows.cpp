/*
 * Puts delivery text on the Windows clipboard and later gives back what was there. Writing tries
 * the Windows Runtime first and the classic API second, and both mark the text as private. A
 * caller saves the clipboard, writes its text, notes the sequence number and hands that number to
 * the restore, which does nothing if it has changed. The restore rewrites the raw formats when
 * something other than text was saved, otherwise only the text, or empties the clipboard. Memory
 * handed to SetClipboardData belongs to the system once that call succeeds, and to this code until
 * then.
 */
#include "text_delivery/windows/clipboard_windows.h"

#include <roapi.h>
#include <winstring.h>

#include <cstring>

#include "platform/windows/windows_text.h"
#include "text_delivery/windows/mta_scope.h"
#include "text_delivery/windows/winrt_clipboard_declarations.h"

namespace orvane {
namespace {

// Owns one COM reference and releases it at scope end. out() does not release a pointer already
// held, so each instance is filled once.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  void** out_void() { return reinterpret_cast<void**>(&p); }
};

// Owns a Windows Runtime string. An empty text gives a null handle with a success status, so
// callers test status() and not get().
class HString {
 public:
  explicit HString(const std::wstring& text) {
    hr_ = WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &value_);
  }
  ~HString() {
    if (value_) WindowsDeleteString(value_);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HRESULT status() const { return hr_; }
  HSTRING get() const { return value_; }

 private:
  HSTRING value_ = nullptr;
  HRESULT hr_ = S_OK;
};

std::string failed(const char* message, HRESULT hr) { return std::string(message) + hresult_text(hr); }

// Activates a Windows Runtime class and asks it for one of its interfaces.
template <class T>
HRESULT activate(const wchar_t* class_name, const IID& iid, ComPtr<T>& out) {
  // The name and the first interface pointer are dropped on return; the reference that
  // QueryInterface added keeps the object alive through `out`.
  HString name(class_name);
  if (FAILED(name.status())) return name.status();
  ComPtr<IInspectable> object;
  HRESULT hr = RoActivateInstance(name.get(), object.out());
  return SUCCEEDED(hr) ? object.p->QueryInterface(iid, out.out_void()) : hr;
}

std::expected<void, std::string> set_text_windows_runtime(const std::wstring& text) {
  // Declared before the interface pointers: locals are destroyed in reverse order, so each pointer
  // is released before the apartment is left.
  MtaScope apartment;
  ComPtr<winrt::IDataPackage> package;
  if (HRESULT hr = activate(winrt::kDataPackageClass, winrt::kIidDataPackage, package); FAILED(hr)) {
    return std::unexpected(failed("クリップボードを準備できませんでした: ", hr));
  }
  {
    HString value(text);
    HRESULT hr = FAILED(value.status()) ? value.status() : package.p->SetText(value.get());
    if (FAILED(hr)) return std::unexpected(failed("クリップボード本文を設定できませんでした: ", hr));
  }
  ComPtr<winrt::IClipboardContentOptions> options;
  if (HRESULT hr = activate(winrt::kContentOptionsClass, winrt::kIidClipboardContentOptions, options); FAILED(hr)) {
    return std::unexpected(failed("クリップボードの履歴設定を準備できませんでした: ", hr));
  }
  // A failure here or at the roaming option returns before SetContentWithOptions, so this path
  // never publishes the text without both limits set.
  if (HRESULT hr = options.p->put_IsAllowedInHistory(false); FAILED(hr)) {
    return std::unexpected(failed("クリップボード履歴を無効化できませんでした: ", hr));
  }
  if (HRESULT hr = options.p->put_IsRoamable(false); FAILED(hr)) {
    return std::unexpected(failed("クリップボード同期を無効化できませんでした: ", hr));
  }
  ComPtr<winrt::IClipboardStatics2> clipboard;
  boolean accepted = false;
  HString name(winrt::kClipboardClass);
  HRESULT hr = FAILED(name.status())
                   ? name.status()
                   : RoGetActivationFactory(name.get(), winrt::kIidClipboardStatics2, clipboard.out_void());
  // Refusal comes in two forms: a failed HRESULT, or success with `accepted` still false. Both
  // must be checked before reporting that the text is in place.
  if (SUCCEEDED(hr)) hr = clipboard.p->SetContentWithOptions(package.p, options.p, &accepted);
  if (FAILED(hr)) return std::unexpected(failed("Windowsのクリップボードへ本文を設定できませんでした: ", hr));
  if (!accepted) return std::unexpected(std::string("Windowsのクリップボードを更新できませんでした。"));
  return {};
}

// Only one program can hold the clipboard open at a time, so a busy one is retried: 8 attempts
// with 7 pauses of 20 ms, about 140 ms in all. No pause follows the last attempt.
bool open_clipboard_with_retries() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    if (attempt < 7) Sleep(20);
  }
  return false;
}

// Returns an unlocked movable block that the caller owns, or null. A size of 0 still allocates 1
// byte, because a movable block of zero bytes cannot be locked.
HGLOBAL global_copy(const void* bytes, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  if (!memory) return nullptr;
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return nullptr;
  }
  if (size) std::memcpy(target, bytes, size);
  GlobalUnlock(memory);
  return memory;
}

// Marks what is on the (open) clipboard as private; best effort.
void mark_private() {
  const PrivacyFormats formats = privacy_formats();
  const DWORD zero = 0;
  for (UINT format : {formats.exclude_from_monitors, formats.can_include_in_history, formats.can_upload_to_cloud}) {
    // Zero means that the format's registration failed; the other formats are still set.
    if (!format) continue;
    // The block is freed here only when SetClipboardData refuses it; after success the system owns
    // it.
    if (HGLOBAL memory = global_copy(&zero, sizeof zero); memory && !SetClipboardData(format, memory)) {
      GlobalFree(memory);
    }
  }
}

std::expected<void, std::string> set_text_win32(const std::wstring& text) {
  // One extra unit holds the closing zero: "abc" takes 4 units, 8 bytes with Windows' 2-byte
  // wchar_t. The block is filled before the clipboard is opened, which keeps the time it is held
  // short.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!memory) return std::unexpected(std::string("クリップボード用メモリを確保できませんでした。"));
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return std::unexpected(std::string("クリップボード用メモリをロックできませんでした。"));
  }
  std::memcpy(target, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  if (!open_clipboard_with_retries()) {
    GlobalFree(memory);
    return std::unexpected(std::string("Windowsのクリップボードを開けませんでした。"));
  }
  // If emptying fails, the block is never offered; in either failure it is still ours, so it is
  // freed below. The privacy marks must go on before CloseClipboard, while the clipboard is still
  // open for writing.
  bool ok = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory);
  if (ok) mark_private();
  CloseClipboard();
  if (!ok) {
    GlobalFree(memory);
    return std::unexpected(std::string("Win32クリップボードへ本文を設定できませんでした。"));
  }
  return {};
}

// Handles that are not global memory (GDI objects, metafiles, owner-drawn
// and private formats) cannot be copied as bytes; Windows makes the bitmap
// forms again from CF_DIB.
bool is_global_memory_format(UINT format) {
  switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE: return false;
    // The excluded range spans the private formats (0x200 to 0x2FF) and the GDI object formats
    // (0x300 to 0x3FF). Registered formats start at 0xC000 and pass.
    default: return !(format >= CF_PRIVATEFIRST && format <= CF_GDIOBJLAST);
  }
}

// Windows derives the other text forms from CF_UNICODETEXT, so a clipboard with only these formats
// can be restored from its Unicode text.
bool is_text_format(UINT format) {
  return format == CF_UNICODETEXT || format == CF_TEXT || format == CF_OEMTEXT || format == CF_LOCALE;
}

// Needs the clipboard open. The handle stays the clipboard's property, so it is unlocked but never
// freed.
std::optional<std::wstring> unicode_text_of_open_clipboard() {
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return std::nullopt;
  const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
  if (!units) return std::nullopt;
  // Bounded by the block, in case its zero is missing.
  std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
  // An 8-byte block holding "ab", a zero and one stray unit has capacity 4 and gives n = 2;
  // without a zero the count stops at 4.
  std::size_t n = 0;
  while (n < capacity && units[n]) ++n;
  std::wstring text(units, n);
  GlobalUnlock(data);
  return text;
}

std::expected<void, std::string> clear_clipboard(ClipboardPaths paths) {
  std::string runtime_error;
  if (paths.windows_runtime) {
    MtaScope apartment;
    ComPtr<winrt::IClipboardStatics> clipboard;
    HString name(winrt::kClipboardClass);
    HRESULT hr = FAILED(name.status())
                     ? name.status()
                     : RoGetActivationFactory(name.get(), winrt::kIidClipboardStatics, clipboard.out_void());
    if (SUCCEEDED(hr)) hr = clipboard.p->Clear();
    if (SUCCEEDED(hr)) return {};
    // Kept while the classic path is tried: success there discards it, failure there returns it.
    runtime_error = failed("クリップボードを空にできませんでした: ", hr);
  }
  if (open_clipboard_with_retries()) {
    bool emptied = EmptyClipboard();
    CloseClipboard();
    if (emptied) return {};
  }
  if (runtime_error.empty())
    runtime_error = "クリップボードを空にできませんでした: " + windows_error_text(GetLastError());
  return std::unexpected(runtime_error);
}

std::expected<void, std::string> restore_formats(const SavedClipboard& saved) {
  if (!open_clipboard_with_retries())
    return std::unexpected(std::string("Windowsのクリップボードを開けませんでした。"));
  if (!EmptyClipboard()) {
    CloseClipboard();
    return std::unexpected(std::string("Win32クリップボードへ本文を設定できませんでした。"));
  }
  for (const auto& [format, bytes] : saved.formats) {
    HGLOBAL memory = global_copy(bytes.data(), bytes.size());
    // A format that cannot be copied or set is skipped, and the remaining ones are still restored.
    if (memory && !SetClipboardData(format, memory)) GlobalFree(memory);
  }
  // Given back, the user's copy must not turn up in the history a second time.
  mark_private();
  CloseClipboard();
  return {};
}

}  // namespace

// Registering a known name again returns the same number, so repeated calls agree.
PrivacyFormats privacy_formats() {
  return PrivacyFormats{RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"),
                        RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"),
                        RegisterClipboardFormatW(L"CanUploadToCloudClipboard")};
}

std::optional<std::wstring> read_clipboard_unicode_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  auto text = unicode_text_of_open_clipboard();
  CloseClipboard();
  return text;
}

SavedClipboard save_clipboard(std::size_t limit) {
  SavedClipboard saved;
  if (!OpenClipboard(nullptr)) return saved;
  // Taken ahead of the size count, so the text survives even when the formats are dropped.
  saved.text = unicode_text_of_open_clipboard();
  std::size_t total = 0;
  bool over = false;
  // Zero starts the enumeration, each format leads to the next, and a returned zero ends it.
  for (UINT format = EnumClipboardFormats(0); format; format = EnumClipboardFormats(format)) {
    if (!is_global_memory_format(format)) continue;
    HANDLE data = GetClipboardData(format);
    if (!data) continue;
    SIZE_T size = GlobalSize(data);
    // With the default 64 MiB limit, a 40 MiB format is kept at first; a 30 MiB one would make 70,
    // so the loop ends and both are dropped below.
    if (total + size > limit) {
      over = true;
      break;
    }
    const void* bytes = GlobalLock(data);
    if (!bytes) continue;
    saved.formats.emplace_back(format, std::string(static_cast<const char*>(bytes), size));
    GlobalUnlock(data);
    total += size;
  }
  CloseClipboard();
  if (over) saved.formats.clear();
  return saved;
}

std::expected<void, std::string> set_clipboard_text(const std::wstring& text, ClipboardPaths paths) {
  if (!paths.windows_runtime) return set_text_win32(text);
  auto runtime = set_text_windows_runtime(text);
  if (runtime) return {};
  auto classic = set_text_win32(text);
  if (classic) return {};
  // Both failure texts are joined, the runtime's first.
  return std::unexpected(runtime.error() + "（Win32フォールバックも失敗しました: " + classic.error() + "）");
}

std::expected<void, std::string> restore_clipboard(const SavedClipboard& saved, DWORD ours, ClipboardPaths paths) {
  if (GetClipboardSequenceNumber() != ours) return {};
  // Stays true for an empty list, so a save that went over the limit is restored from its text
  // alone.
  bool text_only = true;
  for (const auto& entry : saved.formats) text_only = text_only && is_text_format(entry.first);
  if (!text_only) return restore_formats(saved);
  if (saved.text) return set_clipboard_text(*saved.text, paths);
  return clear_clipboard(paths);
}

}  // namespace orvane
