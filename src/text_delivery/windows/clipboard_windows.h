#pragma once
// The Windows clipboard for text delivery: the Windows Runtime clipboard
// (kept out of clipboard history and roaming) with the classic clipboard as
// its fallback, and a save and restore that gives the user's clipboard back
// whole and never overwrites a copy made by someone else meanwhile.
#include <windows.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// What the clipboard held before a paste: its Unicode text, and every format
// held in global memory, up to kSavedClipboardLimit bytes in all (past that
// the text alone is kept).
struct SavedClipboard {
  std::optional<std::wstring> text;
  std::vector<std::pair<UINT, std::string>> formats;
};

inline constexpr std::size_t kSavedClipboardLimit = 64u << 20;

// One attempt to open, as the delivery's save does; absent when the
// clipboard could not be opened, held no Unicode text or could not be locked.
std::optional<std::wstring> read_clipboard_unicode_text();
SavedClipboard save_clipboard(std::size_t limit = kSavedClipboardLimit);

// Which clipboard paths set_clipboard_text may use; tests take the Windows
// Runtime away to reach the fallback on purpose.
struct ClipboardPaths {
  bool windows_runtime = true;
};

// Writes the text, marked so that clipboard history, cloud clipboard and
// clipboard monitors skip it. The failure texts name the step.
std::expected<void, std::string> set_clipboard_text(const std::wstring& text, ClipboardPaths paths = {});

// After our write (whose sequence number is `ours`): puts the saved
// clipboard back, unless the sequence number moved on, which means another
// program copied meanwhile and its copy stands. With nothing saved the
// clipboard is emptied.
std::expected<void, std::string> restore_clipboard(const SavedClipboard& saved, DWORD ours, ClipboardPaths paths = {});

// The registered formats that keep a text out of clipboard history, cloud
// clipboard and monitors.
struct PrivacyFormats {
  UINT exclude_from_monitors;
  UINT can_include_in_history;
  UINT can_upload_to_cloud;
};
PrivacyFormats privacy_formats();

}  // namespace orvane
