#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/http.hpp"
#include "zarn/invoke.hpp"
#include "zarn/permissions.hpp"

namespace zarn {

using InvokeDispatch = std::function<void(InvokeMessage, InvokeResolver)>;

// The largest request body the command bridge reads; a longer one is refused unread.
inline constexpr std::size_t kMaxBridgeBodySize = 1024 * 1024;

// The checks of a command-bridge request that need no body: the method, the command in the address
// and the Origin header against the permission authority. Yields the refusal to send, or nothing when
// the body may be read and the request routed. Hosts call it before they read any body, so a request
// that would be refused never gets that far.
std::optional<HttpResponse> screen_bridge_request(const HttpRequest& request, std::string_view window_label,
                                                  std::string_view webview_label,
                                                  const PermissionAuthority& authority);

// The answer for a request whose body the host could not read.
HttpResponse unreadable_body_response();

// Answers one command-bridge request: the screen above, then a bounded body, then the handler.
// respond may be called later, from any thread.
void route_bridge_request(const HttpRequest& request, std::string_view window_label,
                          std::string_view webview_label, const PermissionAuthority& authority,
                          const InvokeDispatch& dispatch, Respond respond);

// The shell's global script API (window.__ZARN__, with core.invoke over the command bridge) and the
// opener facility's addition to it. bridge_base is where the page reaches the command bridge
// (PageAddresses::bridge_base).
std::string core_script_api(std::string_view bridge_base);
std::string opener_script_api();

}  // namespace zarn
