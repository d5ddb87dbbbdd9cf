#pragma once

#include <optional>
#include <string_view>

namespace browser_host {

// Which frame a navigation decision is about. WebKitGTK's navigation decision does not say: a
// redirect names its destination (Sec-Fetch-Dest "document" for the main frame, "iframe" or "frame"
// for a frame), and a load the host itself asked for is a main-frame load. Anything else is told
// apart only at the response stage, where WebKit says whether the response is the main frame's.
enum class FrameKind { Main, Sub, Unknown };
enum class Redirect { No, Yes };

FrameKind classify_navigation(Redirect redirect, std::optional<std::string_view> sec_fetch_dest,
                              std::string_view request_uri, std::string_view requested_uri);

}  // namespace browser_host
