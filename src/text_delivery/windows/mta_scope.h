#pragma once
// Enters a multithreaded apartment for one operation and leaves it only when
// entering succeeded (S_FALSE included): the clipboard and UI Automation
// calls of a delivery run on whatever thread the pipeline gives them.
#include <objbase.h>

namespace orvane {

class MtaScope {
 public:
  MtaScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~MtaScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  MtaScope(const MtaScope&) = delete;
  MtaScope& operator=(const MtaScope&) = delete;

 private:
  HRESULT hr_;
};

}  // namespace orvane
