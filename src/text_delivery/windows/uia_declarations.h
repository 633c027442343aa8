/*
 * Lets a caller use UI Automation through COM without the system's own declarations. An
 * IUIAutomation object, created from kClsidCUIAutomation, returns the focused element or the one
 * at a window or point; the element reports whether it is enabled and hands out its patterns, and
 * the value pattern tells whether the value is read-only. Nothing is implemented here: calls go
 * through vtable slots, so the order of declarations is the contract. COM must be initialized on
 * the calling thread, and the caller releases each interface pointer it receives.
 */
#pragma once
// The few UI Automation client interfaces the probe calls, which mingw-w64's
// headers name but do not declare. Written from the published definitions:
// each interface lists its methods in vtable order up to the last one we
// call; later methods are never reached through these declarations.
#include <windows.h>
#include <unknwn.h>

namespace orvane::uia {

// {FF48DBA4-60EF-4201-AA87-54103EEF594E}
inline constexpr CLSID kClsidCUIAutomation = {0xff48dba4,
                                              0x60ef,
                                              0x4201,
                                              {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30CBE57D-D9D0-452A-AB13-7AC5AC4825EE}
inline constexpr IID kIidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {A94CD8B1-0844-4CD6-9D2D-640537AB39E9}
inline constexpr IID kIidValuePattern = {0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
// {17E21576-996C-4870-99D9-BFF323380C06}
inline constexpr IID kIidTextEditPattern = {0x17e21576,
                                            0x996c,
                                            0x4870,
                                            {0x99, 0xd9, 0xbf, 0xf3, 0x23, 0x38, 0x0c, 0x06}};

// A pattern id and an interface id go together in GetCurrentPatternAs: this one with
// kIidValuePattern, the next with kIidTextEditPattern. A mismatched pair asks a pattern object for
// an interface it does not have.
inline constexpr int kValuePatternId = 10002;
inline constexpr int kTextEditPatternId = 10032;

// IUnknown fills slots 0 to 2, so SetFocus is slot 3 and get_CurrentIsEnabled slot 28. Removing or
// moving even an uncalled method would shift the later ones, and calls would land in the wrong
// function.
struct IUIAutomationElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(void** runtime_id) = 0;
  // Conditions, caches and element arrays are passed as plain IUnknown pointers, since their
  // interfaces are not declared here; a pointer's size is the same, so the call layout holds.
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUnknown* condition, IUIAutomationElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUnknown* condition, IUnknown** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int scope, IUnknown* condition, IUnknown* cache,
                                                        IUIAutomationElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int scope, IUnknown* condition, IUnknown* cache,
                                                      IUnknown** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown* cache, IUIAutomationElement** updated) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property_id, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int property_id, BOOL ignore_default, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int property_id, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int property_id, BOOL ignore_default, VARIANT* value) = 0;
  // Slot 14. An element without the pattern can answer with success and a null pointer, so check
  // both the result and the pointer.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int pattern_id, IUnknown** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int pattern_id, IUnknown** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedParent(IUIAutomationElement** parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(IUnknown** children) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType(BSTR* type) = 0;
  // A BSTR returned by this or a similar getter belongs to the caller, who frees it with
  // SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey(BSTR* key) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey(BSTR* key) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL* focused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL* focusable) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* enabled) = 0;
};

// GetFocusedElement is slot 8, reached only because the five methods before it hold slots 3 to 7.
struct IUIAutomation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement* a, IUIAutomationElement* b, BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(void* a, void* b, BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT point, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) = 0;
};

// get_CurrentIsReadOnly is slot 5. Its BOOL has the opposite sense to the probe's valueWritable,
// where 1 means writable.
struct IUIAutomationValuePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsReadOnly(BOOL* read_only) = 0;
};

}  // namespace orvane::uia
