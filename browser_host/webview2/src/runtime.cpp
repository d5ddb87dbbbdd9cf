#include "host.hpp"

namespace browser_host {

bool runtime_available() {
  // Asked once, while the event loop is created; a runtime installed later is noticed at the next
  // start. The version text itself means nothing here.
  static const bool available = [] {
    LPWSTR version = nullptr;
    const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    CoTaskMemFree(version);
    return SUCCEEDED(result);
  }();
  return available;
}

}  // namespace browser_host
