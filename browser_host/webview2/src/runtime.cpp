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

// The name the runtime-missing dialog gives it too, so both texts point IT at the same thing.
std::string_view runtime_name() { return "WebView2 Runtime"; }

}  // namespace browser_host
