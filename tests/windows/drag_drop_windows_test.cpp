// The drag-and-drop COM objects through their interfaces, as OLE calls them,
// and a whole drag through OLE's DoDragDrop onto another program's target.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/line_ends.h"
#include "platform/event_emitter.h"
#include "platform/windows/drag_drop_objects.h"
#include "platform/windows/drag_source_windows.h"
#include "platform/windows/process_tree.h"
#include "support/temp_dir.h"
#include "windows_test_support.h"

namespace orvane {
namespace {

// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
constexpr IID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
// {00000038-0000-0000-C000-000000000046}
constexpr IID kIidWeakReferenceSource = {0x00000038, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The count after one more AddRef and its Release: what the object holds now.
template <class T>
ULONG references(T* object) {
  object->AddRef();
  return object->Release();
}

template <class Object>
void expect_query_interface(Object* object, REFIID own, const char* name) {
  SCOPED_TRACE(name);
  void* identity = nullptr;
  ASSERT_EQ(object->face()->QueryInterface(IID_IUnknown, &identity), S_OK);
  for (REFIID riid : {IID_IUnknown, kIidInspectable, kIidAgileObject}) {
    void* face = nullptr;
    EXPECT_EQ(object->face()->QueryInterface(riid, &face), S_OK);
    EXPECT_EQ(face, identity);
    static_cast<IUnknown*>(face)->Release();
  }
  void* own_face = nullptr;
  EXPECT_EQ(static_cast<IUnknown*>(identity)->QueryInterface(own, &own_face), S_OK);
  EXPECT_EQ(own_face, static_cast<void*>(object->face()));
  EXPECT_NE(own_face, identity);
  static_cast<IUnknown*>(own_face)->Release();
  static_cast<IUnknown*>(identity)->Release();

  void* marshal = nullptr;
  EXPECT_EQ(object->face()->QueryInterface(IID_IMarshal, &marshal), S_OK);
  if (marshal) static_cast<IUnknown*>(marshal)->Release();

  for (REFIID other :
       {IID_IDataObject, IID_IDropSource, IID_IEnumFORMATETC, IID_IDropTarget, IID_IStream, kIidWeakReferenceSource}) {
    if (IsEqualIID(other, own)) continue;
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->face()->QueryInterface(other, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(object->face()->QueryInterface(own, nullptr), E_POINTER);
  EXPECT_EQ(references(object->face()), 1u);

  ULONG count = 7;
  IID* iids = reinterpret_cast<IID*>(1);
  EXPECT_EQ(object->identity()->GetIids(&count, &iids), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iids, nullptr);
  TrustLevel level = FullTrust;
  EXPECT_EQ(object->identity()->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  EXPECT_EQ(object->identity()->GetTrustLevel(nullptr), E_POINTER);
}

TEST(DragObjects, QueryInterfaceGivesEachFaceAndRefusesTheRest) {
  auto* data = new TextDataObject(L"a");
  expect_query_interface(data, IID_IDataObject, "TextDataObject");
  EXPECT_EQ(data->Release(), 0u);
  auto* source = new DragDropSource(std::nullopt, {0, 0}, std::make_shared<std::atomic<bool>>(false), nullptr);
  expect_query_interface(source, IID_IDropSource, "DragDropSource");
  EXPECT_EQ(source->Release(), 0u);
  auto* formats = new TextFormatEnumerator();
  expect_query_interface(formats, IID_IEnumFORMATETC, "TextFormatEnumerator");
  EXPECT_EQ(formats->Release(), 0u);
}

TEST(DragObjects, TheDataObjectServesUnicodeTextInGlobalMemory) {
  auto* data = new TextDataObject(L"a\r\nb");
  FORMATETC format = text_format();
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
  EXPECT_EQ(medium.pUnkForRelease, nullptr);
  ASSERT_GE(GlobalSize(medium.hGlobal), 10u);
  EXPECT_EQ(std::memcmp(GlobalLock(medium.hGlobal), L"a\r\nb", 10), 0);  // four units and the zero
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);

  const struct {
    const char* name;
    FORMATETC format;
    HRESULT get, query;
  } cases[] = {
      {"the text format", text_format(), S_OK, S_OK},
      {"HGLOBAL among others",
       {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM},
       S_OK,
       S_OK},
      {"CF_TEXT", {CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_FORMATETC, DV_E_FORMATETC},
      {"a stream only", {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, DV_E_FORMATETC, DV_E_FORMATETC},
      {"an icon aspect", {CF_UNICODETEXT, nullptr, DVASPECT_ICON, -1, TYMED_HGLOBAL}, DV_E_FORMATETC, DV_E_FORMATETC},
      {"a page", {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}, DV_E_FORMATETC, DV_E_FORMATETC},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    STGMEDIUM got{};
    EXPECT_EQ(data->GetData(&c.format, &got), c.get);
    if (c.get == S_OK) ReleaseStgMedium(&got);
    EXPECT_EQ(data->QueryGetData(&c.format), c.query);
  }
  EXPECT_EQ(data->GetData(nullptr, &medium), DV_E_FORMATETC);
  EXPECT_EQ(data->QueryGetData(nullptr), DV_E_FORMATETC);

  // Into the caller's memory: exactly (n + 1) * 2 bytes fits, one less does not.
  for (SIZE_T size : {10u, 9u, 64u}) {
    SCOPED_TRACE(size);
    STGMEDIUM here{};
    here.tymed = TYMED_HGLOBAL;
    here.hGlobal = GlobalAlloc(GMEM_MOVEABLE, size);
    ASSERT_TRUE(here.hGlobal);
    bool fits = GlobalSize(here.hGlobal) >= 10;
    EXPECT_EQ(data->GetDataHere(&format, &here), fits ? S_OK : STG_E_MEDIUMFULL);
    if (fits) {
      EXPECT_EQ(std::memcmp(GlobalLock(here.hGlobal), L"a\r\nb", 10), 0);
      GlobalUnlock(here.hGlobal);
    }
    GlobalFree(here.hGlobal);
  }
  STGMEDIUM stream{};
  stream.tymed = TYMED_ISTREAM;
  EXPECT_EQ(data->GetDataHere(&format, &stream), DV_E_FORMATETC);
  STGMEDIUM empty{};
  empty.tymed = TYMED_HGLOBAL;
  EXPECT_EQ(data->GetDataHere(&format, &empty), STG_E_MEDIUMFULL);

  FORMATETC canonical{};
  FORMATETC with_device = format;
  with_device.ptd = reinterpret_cast<DVTARGETDEVICE*>(&canonical);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&with_device, &canonical), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(canonical.ptd, nullptr);
  EXPECT_EQ(canonical.cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(data->GetCanonicalFormatEtc(nullptr, &canonical), DV_E_FORMATETC);
  EXPECT_EQ(data->SetData(&format, &medium, FALSE), E_NOTIMPL);
  EXPECT_EQ(data->DAdvise(&format, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->DUnadvise(0), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
  IEnumFORMATETC* formats = nullptr;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &formats), E_NOTIMPL);
  EXPECT_EQ(data->EnumFormatEtc(3, &formats), E_INVALIDARG);
  EXPECT_EQ(data->Release(), 0u);
}

TEST(DragObjects, TheEnumeratorListsTheOneFormat) {
  auto* data = new TextDataObject(L"x");
  IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  FORMATETC got[5]{};
  ULONG fetched = 9;
  EXPECT_EQ(formats->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[0].cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(got[0].tymed, static_cast<DWORD>(TYMED_HGLOBAL));
  EXPECT_EQ(formats->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  IEnumFORMATETC* clone = nullptr;
  ASSERT_EQ(formats->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);  // the clone keeps the place
  EXPECT_EQ(formats->Reset(), S_OK);
  EXPECT_EQ(formats->Next(5, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(formats->Next(0, nullptr, nullptr), S_OK);
  EXPECT_EQ(formats->Next(2, got, nullptr), E_POINTER);
  EXPECT_EQ(formats->Next(1, nullptr, &fetched), E_POINTER);
  formats->Reset();
  EXPECT_EQ(formats->Skip(1), S_OK);
  formats->Reset();
  EXPECT_EQ(formats->Skip(2), S_FALSE);
  EXPECT_EQ(formats->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(clone->Release(), 0u);
  EXPECT_EQ(formats->Release(), 0u);
  EXPECT_EQ(data->Release(), 0u);
}

TEST(DragObjects, QueryContinueDragFollowsTheButtonEscapeAndADismissal) {
  std::atomic<bool> dismissed{false};
  const struct {
    const char* name;
    std::vector<std::pair<BOOL, DWORD>> asks;  // escape pressed, key state
    bool dismiss_before_last;
    HRESULT last;
    bool escape;
  } cases[] = {
      {"no button at the first ask drops at once", {{FALSE, 0}}, false, DRAGDROP_S_DROP, false},
      {"left held goes on", {{FALSE, MK_LBUTTON}, {FALSE, MK_LBUTTON}}, false, S_OK, false},
      {"left released drops", {{FALSE, MK_LBUTTON}, {FALSE, 0}}, false, DRAGDROP_S_DROP, false},
      {"right carries the drag without left", {{FALSE, MK_RBUTTON}, {FALSE, MK_RBUTTON}}, false, S_OK, false},
      {"right released drops", {{FALSE, MK_RBUTTON}, {FALSE, MK_LBUTTON}}, false, DRAGDROP_S_DROP, false},
      {"Escape cancels", {{FALSE, MK_LBUTTON}, {TRUE, MK_LBUTTON}}, false, DRAGDROP_S_CANCEL, true},
      {"a dismissal cancels", {{FALSE, MK_LBUTTON}, {FALSE, MK_LBUTTON}}, true, DRAGDROP_S_CANCEL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dismissed = false;
    auto escape = std::make_shared<std::atomic<bool>>(false);
    auto* source = new DragDropSource(std::nullopt, {0, 0}, escape, [&] { return dismissed.load(); });
    HRESULT last = E_FAIL;
    for (std::size_t i = 0; i < c.asks.size(); ++i) {
      if (c.dismiss_before_last && i + 1 == c.asks.size()) dismissed = true;
      last = source->QueryContinueDrag(c.asks[i].first, c.asks[i].second);
    }
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(escape->load(), c.escape);
    EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(escape.use_count(), 1);  // the source gave its share back
  }
}

// A plain window: a static control answers the hit test with "transparent",
// so the pointer would look through it.
HWND make_window(const wchar_t* title, int x, int y, int width, int height) {
  static const ATOM cls = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvaneDragTestWindow";
    return RegisterClassW(&wc);
  }();
  return CreateWindowExW(WS_EX_TOPMOST, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(cls)), title,
                         WS_POPUP | WS_VISIBLE | WS_BORDER, x, y, width, height, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

RECT rect_of(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

TEST(DragObjects, GiveFeedbackMovesTheTokenOnlyWhenTheCursorMoved) {
  HWND token = make_window(L"token", 0, 0, 64, 64);
  ASSERT_TRUE(token);
  const struct {
    POINT cursor, offset, expected;
  } cases[] = {
      {{300, 200}, {-32, -32}, {268, 168}},
      {{10, 5}, {-32, -32}, {-22, -27}},  // near the left edge: negative, no wrap
  };
  for (const auto& c : cases) {
    auto* source = new DragDropSource(token, c.offset, std::make_shared<std::atomic<bool>>(false), nullptr);
    ASSERT_TRUE(SetCursorPos(c.cursor.x, c.cursor.y));
    ASSERT_TRUE(testing::wait_until([&] {
      POINT at;
      return GetCursorPos(&at) && at.x == c.cursor.x && at.y == c.cursor.y;
    }));
    EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
    EXPECT_EQ(rect_of(token).left, c.expected.x);
    EXPECT_EQ(rect_of(token).top, c.expected.y);
    // Unmoved cursor: the window is left where it now is.
    SetWindowPos(token, nullptr, 500, 500, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    source->GiveFeedback(DROPEFFECT_COPY);
    EXPECT_EQ(rect_of(token).left, 500);
    EXPECT_EQ(source->Release(), 0u);
  }
  DestroyWindow(token);
}

std::atomic<int> card_presses{0};

LRESULT CALLBACK card_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN) ++card_presses;
  return DefWindowProcW(window, message, wparam, lparam);
}

POINT center_of(HWND window) {
  RECT rect = rect_of(window);
  return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

void press_or_release(DWORD flag) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flag;
  SendInput(1, &input, sizeof input);
}

// A drag as a person makes it: the left button goes down on a window of
// ours (the card), WindowsDragSource runs OLE's DoDragDrop, and a second
// thread (the hand) moves the pointer and lets go. The drop target is the
// helper program's window, so the text and the calls cross processes. The
// key state DoDragDrop hands QueryContinueDrag is the dragging thread's own
// (Wine reads GetKeyboardState): the press must have reached a window of
// this thread, or the drag drops at its first check, onto nothing.
//
// Wine's DoDragDrop takes the pointer's place from each message it pumps.
// When the token moves under the pointer, the X server reports it at the X
// pointer's place, which can lag a jump of the cursor, and Wine makes that a
// mouse move: one stale message leaves or drops where the pointer no longer
// is. So the hand glides in short steps, each followed by the token, and
// lets go only once the target's last DragOver was at the final point.
class OleDrag : public ::testing::Test {
 protected:
  static constexpr POINT kOffset{-32, -32};

  void SetUp() override {
    ASSERT_TRUE(card_ && token_);
    // Off the target's place first: a window that appears under the X
    // pointer is told so by the X server late, which Wine turns into a move
    // of the cursor back onto it.
    ASSERT_TRUE(move_pointer(center_of(card_)));
    auto started = JobProcess::start(testing::helper_program(), {L"drop-target", report_.native()});
    ASSERT_TRUE(started) << started.error();
    helper_.emplace(std::move(*started));
    unsigned long long handle = 0;
    ASSERT_TRUE(testing::wait_until([&] {
      auto text = testing::read_whole_file(report_);
      return text && std::sscanf(text->c_str(), "%llu", &handle) == 1;
    }));
    target_ = reinterpret_cast<HWND>(handle);
    // The window of an earlier test's helper may still be going away.
    ASSERT_TRUE(testing::wait_until([&] { return WindowFromPoint(center_of(target_)) == target_; }));
    // Above the target, as the token is above everything; away from the
    // card, so the token at the card's centre shows GiveFeedback ran.
    ASSERT_TRUE(SetWindowPos(token_, HWND_TOPMOST, 0, 600, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE));
    // As the card's drag does it: the token at the pointer lets the pointer
    // and the drop through to whatever lies below.
    ASSERT_TRUE(source_.pass_clicks_through(kDragTokenWindow));
  }

  // Shared and left to the program's end: Wine takes two seconds to destroy
  // a shown top-level window.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = card_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvaneDragTestCard";
    ATOM cls = RegisterClassW(&wc);
    card_ = CreateWindowExW(WS_EX_TOPMOST, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(cls)), L"card",
                            WS_POPUP | WS_VISIBLE | WS_BORDER, 100, 100, 240, 160, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    token_ = make_window(L"token", 0, 600, 64, 64);
  }

  void TearDown() override {
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) press_or_release(MOUSEEVENTF_LEFTUP);
    helper_.reset();
  }

  static bool move_pointer(POINT to) {
    SetCursorPos(to.x, to.y);
    return testing::wait_until([&] {
      POINT at;
      return GetCursorPos(&at) && at.x == to.x && at.y == to.y;
    });
  }

  // The button down on the card, as the card's own thread sees it.
  void press_on_card() {
    ASSERT_TRUE(move_pointer(center_of(card_)));
    int before = card_presses.load();
    press_or_release(MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(testing::wait_until([&] { return card_presses.load() > before; }))
        << "under the pointer " << WindowFromPoint(center_of(card_)) << ", the card " << card_ << ", button "
        << GetAsyncKeyState(VK_LBUTTON);
    auto pointer = source_.pointer();
    ASSERT_TRUE(pointer && pointer->primary_down);
  }

  // The token sits at the pointer plus the offset once GiveFeedback has run.
  bool token_at_pointer(POINT pointer) const {
    RECT rect = rect_of(token_);
    return rect.left == pointer.x + kOffset.x && rect.top == pointer.y + kOffset.y;
  }

  bool wait_for_report(const wchar_t* suffix) const {
    return testing::wait_until([&] { return std::filesystem::exists(report_.native() + suffix); });
  }

  bool glide(POINT from, POINT to) const {
    constexpr int kStep = 20;
    const int steps = std::max(1L, std::max(std::labs(to.x - from.x), std::labs(to.y - from.y)) / kStep);
    for (int i = 1; i <= steps; ++i) {
      POINT at{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
      if (!move_pointer(at) || !testing::wait_until([&] { return token_at_pointer(at); })) return false;
    }
    return true;
  }

  bool target_last_over(POINT at) const {
    return testing::wait_until([&] {
      auto text = testing::read_whole_file(report_.native() + L".over");
      return text && *text == std::to_string(at.x) + " " + std::to_string(at.y);
    });
  }

  // Runs the drag on this thread while `hand` acts on another; a hand that
  // finds a state missing asks the drag to stop, so nothing hangs.
  std::expected<DragSource::End, std::string> drag(const std::string& text, const std::function<bool()>& hand) {
    std::atomic<bool> gave_up{false};
    std::atomic<bool> done{false};
    std::thread hand_thread([&] {
      done = hand();
      if (!done) gave_up = true;
      press_or_release(MOUSEEVENTF_LEFTUP);
    });
    DragSource::Follower follower{reinterpret_cast<NativeWindowHandle>(token_), kOffset.x, kOffset.y};
    auto end = source_.drag_text(text, follower, [&] { return gave_up.load(); });
    hand_thread.join();
    EXPECT_TRUE(done) << "the hand did not see the drag's states";
    return end;
  }

  testing::TempDir dir_;
  std::filesystem::path report_ = dir_ / "target";
  std::optional<JobProcess> helper_;
  HWND target_ = nullptr;
  static inline HWND card_ = nullptr, token_ = nullptr;
  WindowsDragSource source_{[this](std::string_view label) -> std::optional<HWND> {
    if (label == kDragTokenWindow) return token_;
    return std::nullopt;
  }};
};

TEST_F(OleDrag, ADropOntoAnotherProgramsTargetHandsOverTheTextWithCrLfAsACopy) {
  ASSERT_NO_FATAL_FAILURE(press_on_card());
  const POINT start = center_of(card_), drop = center_of(target_);
  auto end = drag(with_crlf_line_ends("一行目\n二行目\rend"), [&] {
    // The drag runs once GiveFeedback has brought the token to the pointer.
    return testing::wait_until([&] { return token_at_pointer(start); }) && glide(start, drop) &&
           wait_for_report(L".enter") && target_last_over(drop);
  });
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, DragSource::End::Dropped);

  auto dropped = testing::read_whole_file(report_.native() + L".drop");
  ASSERT_TRUE(dropped);
  const std::wstring expected = L"一行目\r\n二行目\r\nend";
  EXPECT_EQ(*dropped, std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * sizeof(wchar_t)));
  // Entered with the left button held, only a copy offered.
  EXPECT_EQ(testing::read_whole_file(report_.native() + L".enter"),
            std::to_string(MK_LBUTTON) + " " + std::to_string(DROPEFFECT_COPY));
  EXPECT_TRUE(token_at_pointer(drop)) << rect_of(token_).left << "," << rect_of(token_).top;
}

TEST_F(OleDrag, LetGoAwayFromTheTargetItIsCancelledNotDropped) {
  ASSERT_NO_FATAL_FAILURE(press_on_card());
  const POINT start = center_of(card_), over = center_of(target_);
  auto end = drag("never dropped", [&] {
    // Over the target (which would take it), then back over the card, which takes no drop.
    return testing::wait_until([&] { return token_at_pointer(start); }) && glide(start, over) &&
           target_last_over(over) && glide(over, start) && wait_for_report(L".leave");
  });
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, DragSource::End::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(report_.native() + L".drop"));
}

}  // namespace
}  // namespace orvane
