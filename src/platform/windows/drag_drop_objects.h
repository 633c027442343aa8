#pragma once
// The COM objects of an OLE drag of a text: the data object offering it as
// CF_UNICODETEXT in global memory, the drop source that decides between going
// on, dropping and cancelling (and moves the drag-token window with the
// cursor), and the data object's format enumerator. Each has an identity
// face (IInspectable) and the face of its interface, one atomic reference
// count, and is agile (free-threaded marshaler).
#include <windows.h>
#include <inspectable.h>
#include <ole2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

// {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90}, which mingw-w64's libraries lack.
inline constexpr IID kIidInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

template <class Interface>
class DragComObject : public IInspectable, public Interface {
 public:
  DragComObject() = default;
  DragComObject(const DragComObject&) = delete;
  DragComObject& operator=(const DragComObject&) = delete;
  virtual ~DragComObject();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override;
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override;
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override;

  IInspectable* identity() { return static_cast<IInspectable*>(this); }
  Interface* face() { return static_cast<Interface*>(this); }

 private:
  std::atomic<ULONG> references_{1};
  std::atomic<IUnknown*> marshaler_{nullptr};
};

// CF_UNICODETEXT, no target device, DVASPECT_CONTENT, lindex -1, HGLOBAL.
FORMATETC text_format();

class TextFormatEnumerator : public DragComObject<IEnumFORMATETC> {
 public:
  explicit TextFormatEnumerator(ULONG remaining = 1) : remaining_(remaining) {}
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* formats, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** result) override;

 private:
  ULONG remaining_;
};

class TextDataObject : public DragComObject<IDataObject> {
 public:
  // `text` without a terminating zero, its line ends already CR LF.
  explicit TextDataObject(std::wstring text) : text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** result) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** result) override;

 private:
  std::wstring text_;
};

class DragDropSource : public DragComObject<IDropSource> {
 public:
  // `cancel_requested` stands for a dismissal asking the drag to stop.
  DragDropSource(std::optional<HWND> token_window, POINT offset, std::shared_ptr<std::atomic<bool>> escape,
                 std::function<bool()> cancel_requested)
      : token_window_(token_window),
        offset_(offset),
        escape_(std::move(escape)),
        cancel_requested_(std::move(cancel_requested)) {}
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape_pressed, DWORD key_state) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;

 private:
  std::optional<HWND> token_window_;
  POINT offset_;
  std::shared_ptr<std::atomic<bool>> escape_;
  std::function<bool()> cancel_requested_;
  DWORD held_button_ = 0;
  std::optional<POINT> last_position_;
};

}  // namespace orvane
