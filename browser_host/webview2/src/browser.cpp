#include "browser_host/webview2.hpp"

namespace browser_host {

zarn::Result<std::unique_ptr<Browser>> Browser::create(HWND parent, BrowserSettings settings) {
  (void)parent;
  (void)settings;
  if (!runtime_available()) {
    show_runtime_missing_dialog();
    return zarn::make_error("the WebView2 Runtime is not installed");
  }
  return zarn::make_error("this build has no WebView2 browser host");
}

}  // namespace browser_host
