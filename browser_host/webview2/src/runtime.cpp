#include "browser_host/webview2.hpp"

namespace browser_host {

// No WebView2 loader is linked yet, so no runtime can be reached: the answer is "missing", and every
// attempt to create a browser takes the runtime-missing path.
bool runtime_available() { return false; }

}  // namespace browser_host
