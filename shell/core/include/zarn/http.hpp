#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zarn/assets.hpp"
#include "zarn/invoke.hpp"
#include "zarn/permissions.hpp"

namespace zarn {

// Plain records for requests to the shell's own schemes, so routing stays free of any browser API.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  // Case-insensitive header lookup.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

using Respond = std::function<void(HttpResponse)>;
using InvokeDispatch = std::function<void(InvokeMessage, InvokeResolver)>;

// Scheme names and origins the shell uses on every platform, in the shell's own form: routers and
// handlers see requests under these addresses whatever form the page used.
inline constexpr std::string_view kAssetScheme = "zarn";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kLocalOrigin = "zarn://localhost";
inline constexpr std::string_view kBridgeBase = "ipc://localhost";

// Where pages reach the shell's own schemes, which differs between platforms: the application's own
// origin as pages present it in their Origin header, and the base of the command bridge's addresses.
// The platform backend that maps the schemes is their one source (zarn::page_addresses()).
struct PageAddresses {
  std::string local_origin;
  std::string bridge_base;
};
inline constexpr std::size_t kMaxIpcBodySize = 1024 * 1024;

// Serves the application's own origin: "/" is "/index.html", content type by extension, 404 for
// absent keys. Nothing of the request is ever echoed into an answer: a page of this origin is trusted
// with every command, so its text must be ours alone. The request body is never looked at.
HttpResponse serve_asset(const Assets& assets, const HttpRequest& request);

// The checks of a command-bridge request that need no body: the method, the command in the address
// and the Origin header against the permission authority. Yields the refusal to send, or nothing when
// the body may be read and the request routed. Hosts call it before they read any body, so a request
// that would be refused never gets that far.
std::optional<HttpResponse> screen_ipc_request(const HttpRequest& request, std::string_view window_label,
                                               std::string_view webview_label,
                                               const PermissionAuthority& authority);

// The answer for a request whose body the host could not read.
HttpResponse unreadable_body_response();

// Answers one command-bridge request: the screen above, then a bounded body, then the handler.
// respond may be called later, from any thread.
void route_ipc_request(const HttpRequest& request, std::string_view window_label,
                       std::string_view webview_label, const PermissionAuthority& authority,
                       const InvokeDispatch& dispatch, Respond respond);

// The shell's global script API (window.__ZARN__, with core.invoke over the command bridge) and the
// opener facility's addition to it. bridge_base is where the page reaches the command bridge
// (PageAddresses::bridge_base).
std::string core_script_api(std::string_view bridge_base);
std::string opener_script_api();

}  // namespace zarn
