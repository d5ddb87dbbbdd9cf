#pragma once

// What WebView2 reports about a failed top-level navigation, in the terms of the recovery policy
// (zarn/page_recovery.hpp), which the page host feeds.

#include <windows.h>

#include <WebView2.h>

#include <optional>
#include <string_view>

#include "zarn/page_recovery.hpp"

namespace browser_host::webview2 {

// The failure a top-level navigation reports; nothing for a navigation that was cancelled or
// replaced, or that ended at a sign-in, which is no failure of the server.
std::optional<zarn::LoadFailure> classify_failure(COREWEBVIEW2_WEB_ERROR_STATUS status);
// The runtime's name for a failure, for the log and the not-connected page.
std::string_view web_error_name(COREWEBVIEW2_WEB_ERROR_STATUS status);

}  // namespace browser_host::webview2
