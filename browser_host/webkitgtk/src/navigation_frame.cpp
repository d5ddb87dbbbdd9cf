#include "browser_host/webkitgtk.hpp"

namespace browser_host {

FrameKind classify_navigation(std::string_view view_uri, std::string_view request_uri,
                              std::optional<std::string_view> sec_fetch_dest) {
  // A frame's load names its destination once the request has been sent (its redirects do); a
  // main-frame load has already become the web view's address when the decision is asked for.
  if (sec_fetch_dest && *sec_fetch_dest != "document") return FrameKind::Sub;
  return view_uri == request_uri ? FrameKind::Main : FrameKind::Sub;
}

}  // namespace browser_host
