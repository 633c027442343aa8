/*
 * Implements the COM side of dragging one Unicode text. A shared template supplies reference
 * counting, interface lookup and marshaling, and the enumerator, data object and drop source add
 * their own interface on top. During a drag, a target asks the data object for formats and
 * receives its own copy of the text, while OLE polls the drop source for whether to continue and
 * for cursor feedback. Each object starts with one reference, owned by whoever created it.
 */
#include "platform/windows/drag_drop_objects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orvane {
namespace {

// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
constexpr IID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// tymed is a bit mask, so a request listing HGLOBAL among other media passes. The target device is
// ignored, and a null format is simply no match.
bool is_text_format(const FORMATETC* format) {
  return format && format->cfFormat == CF_UNICODETEXT && format->dwAspect == DVASPECT_CONTENT && format->lindex == -1 &&
         (format->tymed & TYMED_HGLOBAL);
}

// Adds in 64 bits and clamps, so 2147483647 + 10 stays 2147483647 instead of overflowing a signed
// LONG.
LONG saturating_add(LONG a, LONG b) {
  std::int64_t sum = static_cast<std::int64_t>(a) + b;
  return static_cast<LONG>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

FORMATETC text_format() { return FORMATETC{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

template <class Interface>
DragComObject<Interface>::~DragComObject() {
  if (IUnknown* marshaler = marshaler_.load()) marshaler->Release();
}

template <class Interface>
HRESULT DragComObject<Interface>::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Both base classes derive from IUnknown, so a plain cast would be ambiguous. COM compares
  // IUnknown pointers to tell objects apart, hence the same identity() face every time.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidInspectable) || IsEqualIID(riid, kIidAgileObject)) {
    *out = identity();
  } else if (IsEqualIID(riid, __uuidof(Interface))) {
    *out = face();
  } else if (IsEqualIID(riid, IID_IMarshal)) {
    // One free-threaded marshaler, aggregated for the object's lifetime.
    IUnknown* marshaler = marshaler_.load();
    if (!marshaler) {
      IUnknown* created = nullptr;
      if (FAILED(CoCreateFreeThreadedMarshaler(identity(), &created)) || !created) return E_NOINTERFACE;
      // Two threads may both create a marshaler. The loser releases its own, and the failed
      // exchange has already loaded the winner's pointer into `marshaler`.
      if (!marshaler_.compare_exchange_strong(marshaler, created)) {
        created->Release();
      } else {
        marshaler = created;
      }
    }
    // Returns directly because the aggregated marshaler's IMarshal counts its reference on this
    // object; going on to AddRef below would count it twice.
    return marshaler->QueryInterface(riid, out);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

template <class Interface>
ULONG DragComObject<Interface>::AddRef() {
  return references_.fetch_add(1) + 1;
}

template <class Interface>
ULONG DragComObject<Interface>::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  ULONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

template <class Interface>
HRESULT DragComObject<Interface>::GetIids(ULONG* count, IID** iids) {
  if (!count || !iids) return E_POINTER;
  *count = 0;
  *iids = nullptr;
  return S_OK;
}

template <class Interface>
HRESULT DragComObject<Interface>::GetRuntimeClassName(HSTRING* name) {
  if (!name) return E_POINTER;
  *name = nullptr;  // the empty name
  return S_OK;
}

template <class Interface>
HRESULT DragComObject<Interface>::GetTrustLevel(TrustLevel* level) {
  if (!level) return E_POINTER;
  *level = BaseTrust;
  return S_OK;
}

// The template's members are defined in this file, so each interface used with it is instantiated
// here.
template class DragComObject<IEnumFORMATETC>;
template class DragComObject<IDataObject>;
template class DragComObject<IDropSource>;

// Hands out at most what remains. With one format left, Next(3) writes one entry, sets fetched to
// 1 and returns S_FALSE; a further call yields zero entries.
HRESULT TextFormatEnumerator::Next(ULONG count, FORMATETC* formats, ULONG* fetched) {
  if (count == 0) {
    if (fetched) *fetched = 0;
    return S_OK;
  }
  // Without `fetched` a caller can't learn of a partial result, so it may be null only when one
  // entry is requested.
  if (!formats || (count != 1 && !fetched)) return E_POINTER;
  ULONG taken = std::min(count, remaining_);
  for (ULONG i = 0; i < taken; ++i) formats[i] = text_format();
  if (fetched) *fetched = taken;
  // Compared before remaining_ is reduced, or a fully met request would look short.
  bool short_of = count > remaining_;
  remaining_ -= taken;
  return short_of ? S_FALSE : S_OK;
}

HRESULT TextFormatEnumerator::Skip(ULONG count) {
  bool enough = count <= remaining_;
  remaining_ -= std::min(count, remaining_);
  return enough ? S_OK : S_FALSE;
}

HRESULT TextFormatEnumerator::Reset() {
  remaining_ = 1;
  return S_OK;
}

// The copy keeps the current position, and its initial reference passes to the caller, so no
// AddRef is needed.
HRESULT TextFormatEnumerator::Clone(IEnumFORMATETC** result) {
  if (!result) return E_POINTER;
  *result = (new TextFormatEnumerator(remaining_))->face();
  return S_OK;
}

HRESULT TextDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!is_text_format(format)) return DV_E_FORMATETC;
  if (!medium) return E_POINTER;
  // Includes the terminating zero that CF_UNICODETEXT requires: "abc" takes (3 + 1) * 2 = 8 bytes.
  const SIZE_T bytes = (text_.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return HRESULT_FROM_WIN32(GetLastError());
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return E_OUTOFMEMORY;
  }
  std::memcpy(target, text_.c_str(), bytes);
  GlobalUnlock(memory);
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = memory;
  // With no release object, the receiver owns the memory and frees it through ReleaseStgMedium.
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT TextDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium || !is_text_format(format) || medium->tymed != TYMED_HGLOBAL) return DV_E_FORMATETC;
  const SIZE_T bytes = (text_.size() + 1) * sizeof(wchar_t);
  // Here the caller supplies the memory, so its size is checked before the copy and ownership
  // stays with the caller.
  if (!medium->hGlobal || GlobalSize(medium->hGlobal) < bytes) return STG_E_MEDIUMFULL;
  void* target = GlobalLock(medium->hGlobal);
  if (!target) return E_OUTOFMEMORY;
  std::memcpy(target, text_.c_str(), bytes);
  GlobalUnlock(medium->hGlobal);
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT TextDataObject::QueryGetData(FORMATETC* format) { return is_text_format(format) ? S_OK : DV_E_FORMATETC; }

HRESULT TextDataObject::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (!in || !out) return DV_E_FORMATETC;
  *out = *in;
  // The text doesn't depend on a target device, so the canonical form drops it.
  out->ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

HRESULT TextDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT TextDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** result) {
  if (direction == DATADIR_SET) return E_NOTIMPL;
  if (direction != DATADIR_GET) return E_INVALIDARG;
  if (!result) return E_POINTER;
  *result = (new TextFormatEnumerator(1))->face();
  return S_OK;
}

HRESULT TextDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TextDataObject::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TextDataObject::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

HRESULT DragDropSource::QueryContinueDrag(BOOL escape_pressed, DWORD key_state) {
  if (escape_pressed) {
    // DoDragDrop reports both kinds of cancel alike; this shared flag lets the caller tell Escape
    // from a requested stop.
    escape_->store(true);
    return DRAGDROP_S_CANCEL;
  }
  if (cancel_requested_ && cancel_requested_()) return DRAGDROP_S_CANCEL;
  // The first call latches the button that is down, left before right. From then on only that
  // button counts: after latching MK_LBUTTON, a state holding just MK_RBUTTON means a drop.
  if (held_button_ == 0) {
    if (key_state & MK_LBUTTON) {
      held_button_ = MK_LBUTTON;
    } else if (key_state & MK_RBUTTON) {
      held_button_ = MK_RBUTTON;
    } else {
      return DRAGDROP_S_DROP;
    }
  }
  return (key_state & held_button_) ? S_OK : DRAGDROP_S_DROP;
}

HRESULT DragDropSource::GiveFeedback(DWORD) {
  if (!token_window_) return DRAGDROP_S_USEDEFAULTCURSORS;
  POINT cursor;
  if (!GetCursorPos(&cursor)) return DRAGDROP_S_USEDEFAULTCURSORS;
  // Feedback is also requested while the cursor rests, so an unchanged position skips the window
  // move.
  if (last_position_ && last_position_->x == cursor.x && last_position_->y == cursor.y) {
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
  last_position_ = cursor;
  // The zero width and height are ignored under SWP_NOSIZE, and SWP_NOACTIVATE keeps the moving
  // window from taking focus.
  SetWindowPos(*token_window_, nullptr, saturating_add(cursor.x, offset_.x), saturating_add(cursor.y, offset_.y), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
  return DRAGDROP_S_USEDEFAULTCURSORS;
}

}  // namespace orvane
