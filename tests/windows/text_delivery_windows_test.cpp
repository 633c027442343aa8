// Text delivery into a real Win32 program of ours (EDIT, read-only EDIT,
// RichEdit): the clipboard, SendInput, the focus and the probe as Windows
// (here Wine) runs them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "base/line_ends.h"
#include "platform/windows/process_tree.h"
#include "platform/windows/windows_text.h"
#include "support/temp_dir.h"
#include "text_delivery/windows/windows_text_delivery.h"
#include "windows_test_support.h"

namespace orvane {
namespace {

using testing::wait_until;
// Short forms that keep the tables below readable. Undecided is the verdict for classes that are
// not recognised, which is different from a refusal.
constexpr auto E = Editability::Editable, N = Editability::NotEditable, U = Editability::Undecided;

// Letter case does not matter. "Edit" must match as a whole, so "EditBox" does not count, while
// the rich edit classes match by their beginning: "RichEdit20W" passes and "RichEdi" is too short.
// The read-only style counts only after a class has matched, so "EditBox" with ES_READONLY stays
// undecided.
TEST(EditClasses, ClassAndStyleGiveTheClassVerdict) {
  const struct {
    const char* name;
    unsigned long style;
    int matched;
    Editability verdict;
  } cases[] = {
      {"Edit", 0, 1, E},
      {"Edit", ES_READONLY, 1, N},
      {"EDIT", ES_MULTILINE, 1, E},
      {"RichEdit20W", 0, 1, E},
      {"RICHEDIT50W", 0, 1, E},
      {"RichEdit20W", ES_READONLY, 1, N},
      {"RichEdit", 0, 1, E},
      {"RichEdi", 0, 0, U},
      {"EditBox", 0, 0, U},
      {"EditBox", ES_READONLY, 0, U},
      {"", 0, 0, U},
      {"Button", 0, 0, U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(c.style));
    // A fresh probe for each row, so no verdict is carried over from the row before.
    EditabilityProbe probe;
    apply_class_verdict(probe, c.name, c.style);
    EXPECT_EQ(probe.editClassMatched, c.matched);
    EXPECT_EQ(probe.classVerdict, c.verdict);
  }
}

// A CR followed by LF is one line end and is not doubled; any other CR or LF is one by itself. So
// "\r\r\n\n" reads as CR, CRLF, LF and gives three, and "\n\r" gives two.
TEST(DropText, EveryLineEndBecomesCrLf) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"}, {"\r\r\n\n", "\r\n\r\n\r\n"}, {"", ""},
      {"no line end", "no line end"},       {"末尾\n", "末尾\r\n"},       {"\n\r", "\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_crlf_line_ends(c.in), c.out) << c.in;
}

// D800 is followed by a letter and DFFF has no high half before it, so each becomes U+FFFD (EF BF
// BD). D83D with DE00 is a proper pair and becomes one character of four bytes.
TEST(WideText, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::wstring text = {L'a', wchar_t(0xD800), L'b', wchar_t(0xDFFF), wchar_t(0xD83D), wchar_t(0xDE00)};
  // The literal is split before the "b" because b is a hexadecimal digit and would be read as part
  // of the \xBD escape.
  EXPECT_EQ(wide_to_utf8(text),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xF0\x9F\x98\x80");
  EXPECT_EQ(wide_to_utf8(utf8_to_wide("日本語 text")), "日本語 text");
}

// The helper's window with its three fields, and a window of our own to
// steal the focus with.
class HelperFields : public ::testing::Test {
 protected:
  void SetUp() override {
    auto report = dir_ / "fields.txt";
    auto started = JobProcess::start(testing::helper_program(), {L"fields", report.native()});
    ASSERT_TRUE(started) << started.error();
    helper_.emplace(std::move(*started));
    unsigned long long top = 0, edit = 0, read_only = 0, rich = 0;
    // The helper writes its report only after all its windows exist, so four readable numbers mean
    // that the fields are ready.
    ASSERT_TRUE(wait_until([&] {
      auto text = testing::read_whole_file(report);
      return text && std::sscanf(text->c_str(), "%llu %llu %llu %llu", &top, &edit, &read_only, &rich) == 4;
    }));
    // Window handles are valid across processes, so numbers read from a file can be turned back
    // into handles and used here.
    top_ = reinterpret_cast<HWND>(top);
    edit_ = reinterpret_cast<HWND>(edit);
    read_only_ = reinterpret_cast<HWND>(read_only);
    rich_ = reinterpret_cast<HWND>(rich);
    // Placed to the right of the helper's window, which spans 100 to 520, so the two do not
    // overlap.
    decoy_ = CreateWindowExW(0, L"Static", L"decoy", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 100, 200, 100, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(decoy_);
    // The known starting text: tests that expect the clipboard to be restored look for "earlier"
    // afterwards.
    set_clipboard_plain(L"earlier");
  }

  // Also runs after a SetUp that stopped halfway, so the decoy may still be null and the helper
  // may be empty.
  void TearDown() override {
    if (decoy_) DestroyWindow(decoy_);
    helper_.reset();
  }

  // Delivery is given the top-level window, not a field. Which field takes the text depends on the
  // focus inside that window.
  NativeWindowHandle target() const { return reinterpret_cast<NativeWindowHandle>(top_); }

  // Bounded, so a helper that stopped answering fails the test instead of hanging it.
  void focus_field(int id) {
    DWORD_PTR result = 0;
    // Only the thread that owns a window can give it the focus, so the helper is asked to do it.
    // The message is sent, not posted, so the focus has moved by the time an answered call
    // returns.
    SendMessageTimeoutW(top_, WM_APP, static_cast<WPARAM>(id), 0, SMTO_ABORTIFHUNG, 10000, &result);
  }

  static std::wstring text_of(HWND field) {
    wchar_t buffer[1024] = {};
    DWORD_PTR result = 0;
    // WM_GETTEXT is sent directly because GetWindowText does not read a control of another
    // process. The limit of 1024 includes the closing null, and a timeout leaves the zeroed
    // buffer, which reads as empty text.
    SendMessageTimeoutW(field, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 10000, &result);
    return buffer;
  }

  static bool set_clipboard_plain(const std::wstring& text) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    // One extra character for the closing null, which CF_UNICODETEXT requires. The clipboard takes
    // movable memory only.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // Once this succeeds the system owns the memory, so it is not freed here.
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
    return true;
  }

  static std::optional<std::wstring> clipboard_text() { return read_clipboard_unicode_text(); }

  // Only asks for the change. A test that needs it to be complete has to wait for it, as the blank
  // text test does.
  void steal_focus() { SetForegroundWindow(decoy_); }

  testing::TempDir dir_;
  std::optional<JobProcess> helper_;
  HWND top_ = nullptr, edit_ = nullptr, read_only_ = nullptr, rich_ = nullptr, decoy_ = nullptr;
};

TEST_F(HelperFields, TheProbeReadsTheRealControlsClassesAndStyles) {
  const struct {
    int id;
    int matched;
    Editability verdict;
  } cases[] = {{1, 1, E}, {2, 1, N}, {3, 1, E}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    focus_field(c.id);
    EditabilityProbe probe;
    // The same top-level window is passed for each row, so only the focus set just before tells
    // the three fields apart.
    probe_focused_window_class(top_, probe);
    EXPECT_EQ(probe.editClassMatched, c.matched);
    EXPECT_EQ(probe.classVerdict, c.verdict);
  }
}

TEST_F(HelperFields, APasteArrivesAndTheEarlierClipboardTextComesBack) {
  for (const char* mode : {"simple", "uia"}) {
    SCOPED_TRACE(mode);
    SetWindowTextW(edit_, L"");
    focus_field(1);
    WindowsTextDelivery delivery;
    // The text ends in the mode's name, so what the first round left in the field cannot satisfy
    // the second.
    const std::string text = std::string("音声入力 ") + mode;
    EXPECT_EQ(delivery.deliver_text(text, target(), mode), DeliveryOutcome::Delivered);
    // The helper handles the paste in its own process and its own time, so the field is polled,
    // not read once.
    EXPECT_TRUE(wait_until([&] { return text_of(edit_) == utf8_to_wide(text); })) << wide_to_utf8(text_of(edit_));
    EXPECT_EQ(clipboard_text().value_or(L"<none>"), L"earlier");
  }
}

TEST_F(HelperFields, AnImageOnTheClipboardSurvivesAPaste) {
  // A 2 x 2, 32-bit DIB and nothing else.
  std::string dib(sizeof(BITMAPINFOHEADER) + 16, '\0');
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = 2;
  header->biHeight = 2;
  header->biPlanes = 1;
  header->biBitCount = 32;
  header->biCompression = BI_RGB;
  // Gives the 16 pixel bytes the values 56 to 71, all different and none zero, so a lost, moved or
  // cleared byte shows in the comparison.
  for (std::size_t i = sizeof(BITMAPINFOHEADER); i < dib.size(); ++i) dib[i] = static_cast<char>(0x10 + i);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  std::memcpy(GlobalLock(memory), dib.data(), dib.size());
  GlobalUnlock(memory);
  SetClipboardData(CF_DIB, memory);
  CloseClipboard();

  focus_field(1);
  WindowsTextDelivery delivery;
  EXPECT_EQ(delivery.deliver_text("画像の横で", target(), "simple"), DeliveryOutcome::Delivered);
  EXPECT_TRUE(wait_until([&] { return text_of(edit_) == L"画像の横で"; }));

  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE after = GetClipboardData(CF_DIB);
  std::string restored;
  // GlobalSize may report more than was asked for, so a larger block is accepted and only the
  // first dib.size() bytes are compared.
  if (after && GlobalSize(after) >= dib.size()) {
    restored.assign(static_cast<const char*>(GlobalLock(after)), dib.size());
    GlobalUnlock(after);
  }
  // Asked while the clipboard is still open, so no other program can change it between reading the
  // image and this check.
  bool text_left = IsClipboardFormatAvailable(CF_UNICODETEXT);
  CloseClipboard();
  EXPECT_EQ(restored, dib);
  EXPECT_FALSE(text_left) << "the dictation stayed on the clipboard";
}

TEST_F(HelperFields, AReadOnlyEditIsRefusedAfterFourProbesWithoutTouchingTheClipboard) {
  focus_field(2);
  std::vector<Editability> probes;
  WindowsDeliveryOptions options;
  options.on_probe = [&](Editability verdict) { probes.push_back(verdict); };
  WindowsTextDelivery delivery(options);
  // The sequence number grows with each change to the clipboard. Comparing the text would miss a
  // write that was restored afterwards; this does not.
  const DWORD before = GetClipboardSequenceNumber();
  EXPECT_EQ(delivery.deliver_text("読み取り専用", target(), "uia"), DeliveryOutcome::NoTarget);
  // Checks the number of probes as well as their verdicts: a refusal after the first probe, or a
  // fifth one, fails here.
  EXPECT_EQ(probes, std::vector<Editability>(4, Editability::NotEditable));
  EXPECT_EQ(GetClipboardSequenceNumber(), before);
  EXPECT_EQ(text_of(read_only_), L"fixed");
}

TEST_F(HelperFields, AFocusChangeDuringTheWaitRefusesThePasteAndRestoresTheClipboard) {
  SetWindowTextW(edit_, L"");
  focus_field(1);
  WindowsDeliveryOptions options;
  // Moves the focus away after the text is on the clipboard and before the keys are sent, the
  // moment when a paste would land in the wrong window.
  options.after_clipboard_write = [&] { steal_focus(); };
  WindowsTextDelivery delivery(options);
  auto focused_on_target = [&] { return GetForegroundWindow() == top_; };
  auto pasted = delivery.paste_text("届かない本文", true, target(), focused_on_target);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "貼り付け先のフォーカスが変更されました。");
  EXPECT_EQ(clipboard_text().value_or(L"<none>"), L"earlier");

  // The same through the delivery: outcome 2, nothing typed.
  EXPECT_EQ(delivery.deliver_text("届かない本文", target(), "simple"), DeliveryOutcome::PasteFailed);
  EXPECT_EQ(clipboard_text().value_or(L"<none>"), L"earlier");
  EXPECT_EQ(text_of(edit_), L"");
}

TEST_F(HelperFields, ACopyMadeByAnotherProgramDuringThePasteIsNotOverwritten) {
  focus_field(1);
  WindowsDeliveryOptions options;
  // Stands in for another program's copy during the paste. Putting "earlier" back now would
  // destroy newer content, so the restore has to be dropped.
  options.after_clipboard_write = [&] { set_clipboard_plain(L"theirs"); };
  WindowsTextDelivery delivery(options);
  // Still counts as delivered. The field itself is not checked, because the clipboard was replaced
  // before Ctrl+V and the field may have received "theirs".
  EXPECT_EQ(delivery.deliver_text("こちらの本文", target(), "simple"), DeliveryOutcome::Delivered);
  EXPECT_EQ(clipboard_text().value_or(L"<none>"), L"theirs");
}

TEST_F(HelperFields, BlankTextAndAMissingTargetTouchNothing) {
  WindowsTextDelivery delivery;
  const DWORD before = GetClipboardSequenceNumber();
  steal_focus();
  // The focus must have settled on the decoy first, or the later check that it stayed there could
  // fail or pass by chance.
  ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == decoy_; }));
  // An ideographic space (U+3000) counts as blank, just like the ordinary space and the line end.
  EXPECT_EQ(delivery.deliver_text(" \u3000\n", target(), "simple"), DeliveryOutcome::PasteFailed);
  EXPECT_EQ(delivery.deliver_text("本文", std::nullopt, "uia"), DeliveryOutcome::NoTarget);
  // Neither call may bring the target to the front: the refusals come before any change of window.
  EXPECT_EQ(GetForegroundWindow(), decoy_);
  EXPECT_EQ(GetClipboardSequenceNumber(), before);
  // The focus check passed here agrees to everything, so only the blank text can cause the
  // refusal.
  auto blank = delivery.paste_text("\t", true, target(), [] { return true; });
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "貼り付ける本文が空です。");
}

TEST(Win32Clipboard, TheFallbackMarksTheTextPrivate) {
  // With false, only the classic Win32 path is used, so the marks checked below come from that
  // path.
  ASSERT_TRUE(set_clipboard_text(L"秘密ではないが履歴には残さない", ClipboardPaths{false}));
  const PrivacyFormats formats = privacy_formats();
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Gives nothing when the format is missing or too small for a DWORD, so an absent mark is not
  // mistaken for the value 0.
  auto dword_of = [](UINT format) -> std::optional<DWORD> {
    HANDLE data = GetClipboardData(format);
    if (!data || GlobalSize(data) < sizeof(DWORD)) return std::nullopt;
    DWORD value = *static_cast<const DWORD*>(GlobalLock(data));
    GlobalUnlock(data);
    return value;
  };
  // For this format its presence is the message, so no value is read. The other two must be there
  // and hold 0, meaning no.
  EXPECT_TRUE(IsClipboardFormatAvailable(formats.exclude_from_monitors));
  EXPECT_EQ(dword_of(formats.can_include_in_history), std::optional<DWORD>(0));
  EXPECT_EQ(dword_of(formats.can_upload_to_cloud), std::optional<DWORD>(0));
  // Closed before the next line, since the reader opens the clipboard itself.
  CloseClipboard();
  EXPECT_EQ(read_clipboard_unicode_text().value_or(L"<none>"), L"秘密ではないが履歴には残さない");
}

TEST(Win32Clipboard, AClipboardHeldByAnotherProgramNamesBothFailures) {
  testing::TempDir dir;
  auto report = dir / "held.txt";
  auto holder = JobProcess::start(testing::helper_program(), {L"hold-clipboard", report.native()});
  ASSERT_TRUE(holder) << holder.error();
  // The helper writes the file only after it has opened the clipboard, so once the file exists the
  // clipboard is held. It stays held while the holder lives.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(report); }));

  auto classic = set_clipboard_text(L"本文", ClipboardPaths{false});
  ASSERT_FALSE(classic);
  EXPECT_EQ(classic.error(), "Windowsのクリップボードを開けませんでした。");
  auto both = set_clipboard_text(L"本文");
  if (both) GTEST_SKIP() << "the Windows Runtime clipboard took the text";
  const std::string tail = "（Win32フォールバックも失敗しました: Windowsのクリップボードを開けませんでした。）";
  // The Win32 failure must close the message, and the length check below shows that the first
  // path's failure stands before it.
  EXPECT_TRUE(both.error().ends_with(tail)) << both.error();
  EXPECT_GT(both.error().size(), tail.size());
}

}  // namespace
}  // namespace orvane
