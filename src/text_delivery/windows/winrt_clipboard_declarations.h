/*
 * Lets C++ call the Windows Runtime clipboard through plain COM pointers. The system implements
 * these interfaces; the declarations only fix where each method sits in the vtable. Text goes into
 * an IDataPackage with SetText, and the package is then handed to SetContent, or to
 * SetContentWithOptions along with history and roaming flags. Adding, dropping or moving a method
 * shifts those after it, and calls would reach the wrong function without a compile error.
 */
#pragma once
// The Windows Runtime clipboard interfaces that mingw-w64's headers lack,
// from their published definitions (IIDs, vtable order after IInspectable).
// Only the methods we call and those before them are declared.
#include <windows.h>
#include <inspectable.h>

namespace orvane::winrt {

// The runtime takes class names as HSTRING, so these literals must be converted before use.
inline constexpr const wchar_t* kDataPackageClass = L"Windows.ApplicationModel.DataTransfer.DataPackage";
inline constexpr const wchar_t* kContentOptionsClass = L"Windows.ApplicationModel.DataTransfer.ClipboardContentOptions";
// Clipboard has static members only: its activation factory is asked for the two statics
// interfaces, and no instance is created.
inline constexpr const wchar_t* kClipboardClass = L"Windows.ApplicationModel.DataTransfer.Clipboard";

// {61EBF5C7-EFEA-4346-9554-981D7E198FFE}
inline constexpr IID kIidDataPackage = {0x61ebf5c7, 0xefea, 0x4346, {0x95, 0x54, 0x98, 0x1d, 0x7e, 0x19, 0x8f, 0xfe}};
// {E888A98C-AD4B-5447-A056-AB3556276D2B}
inline constexpr IID kIidClipboardContentOptions = {0xe888a98c,
                                                    0xad4b,
                                                    0x5447,
                                                    {0xa0, 0x56, 0xab, 0x35, 0x56, 0x27, 0x6d, 0x2b}};
// {C627E291-34E2-4963-8EED-93CBB0EA3D70}
inline constexpr IID kIidClipboardStatics = {0xc627e291,
                                             0x34e2,
                                             0x4963,
                                             {0x8e, 0xed, 0x93, 0xcb, 0xb0, 0xea, 0x3d, 0x70}};
// {D2AC1B6A-D29F-554B-B303-F0452345FE02}
inline constexpr IID kIidClipboardStatics2 = {0xd2ac1b6a,
                                              0xd29f,
                                              0x554b,
                                              {0xb3, 0x03, 0xf0, 0x45, 0x23, 0x45, 0xfe, 0x02}};

// Types not needed in full are replaced by ones of the same binary shape: enums by int, event
// tokens by INT64, other interfaces by IInspectable or IUnknown.
struct IDataPackage : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetView(IInspectable** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Properties(IInspectable** properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestedOperation(int* operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RequestedOperation(int operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_OperationCompleted(IUnknown* handler, INT64* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_OperationCompleted(INT64 token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Destroyed(IUnknown* handler, INT64* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Destroyed(INT64 token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetData(HSTRING format_id, IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDataProvider(HSTRING format_id, IUnknown* provider) = 0;
  // The eleventh method here. With the six slots of IInspectable before it, its vtable index is 16
  // counting from zero.
  virtual HRESULT STDMETHODCALLTYPE SetText(HSTRING value) = 0;
};

// The lowercase boolean is the one-byte type; the four-byte BOOL would not match the out
// parameters.
struct IClipboardContentOptions : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsRoamable(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsRoamable(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsAllowedInHistory(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsAllowedInHistory(boolean value) = 0;
};

struct IClipboardStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetContent(IInspectable** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetContent(IDataPackage* content) = 0;
  // Keeps the content available after the application that set it exits.
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
};

// Not derived from IClipboardStatics, so a pointer to one cannot be cast to the other; each is
// queried by its own IID.
struct IClipboardStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetHistoryItemsAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearHistory(boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItemFromHistory(IInspectable* item, boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHistoryItemAsContent(IInspectable* item, int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsHistoryEnabled(boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRoamingEnabled(boolean* result) = 0;
  // Success shows in two places: the HRESULT tells whether the call worked, and result whether the
  // content was set. Both need checking.
  virtual HRESULT STDMETHODCALLTYPE SetContentWithOptions(IDataPackage* content, IClipboardContentOptions* options,
                                                          boolean* result) = 0;
};

}  // namespace orvane::winrt
