#include "navigation_frame.hpp"

namespace browser_host {

FrameKind classify_navigation(Redirect redirect, std::optional<std::string_view> sec_fetch_dest,
                              std::string_view request_uri, std::string_view requested_uri) {
  if (redirect == Redirect::Yes && sec_fetch_dest) {
    return *sec_fetch_dest == "document" ? FrameKind::Main : FrameKind::Sub;
  }
  if (redirect == Redirect::No && !requested_uri.empty() && request_uri == requested_uri) {
    return FrameKind::Main;
  }
  return FrameKind::Unknown;
}

}  // namespace browser_host
