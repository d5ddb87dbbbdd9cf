#pragma once

#include <cstdint>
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

// The page channel's road to the same commands, for a runtime that refuses the page's requests to the
// bridge address (a public page reaching a local one), or holds them. The script API sends the call
// there as one string: the tag line, the call's number, the command as it would stand in the bridge
// address, then the JSON arguments. The host turns it back into a bridge request whose Origin is the
// origin of the document that sent it, as the engine reports that document, never as the message
// claims.
inline constexpr std::string_view kPageCommandTag = "zarn-invoke";

// Where the script API can send a call both ways, the bridge request names the call's number in this
// header, and the page channel's call carries the same number; the host carries one number from one
// origin out once (browser_host/call_ledger.hpp).
inline constexpr std::string_view kCallHeader = "Zarn-Call";

struct PageCommand {
  std::uint64_t id = 0;
  HttpRequest request;
};

// The bridge request (under bridge_base) a page-channel message stands for, sent by the document at
// source_url; nothing when the message is not a command call. A document without an http(s) origin
// sends no Origin, and is refused like a request without one.
std::optional<PageCommand> page_command(std::string_view message, std::string_view source_url,
                                        std::string_view bridge_base);

// The origin of an http(s) document address, as its requests' Origin header would name it.
std::optional<std::string> document_origin(std::string_view url);

// The answer to a page-channel call, as JSON for the sending document: its number, the bridge's status
// and the body as text.
std::string page_command_answer(std::uint64_t id, const HttpResponse& response);

// The shell's global script API (window.__ZARN__, with core.invoke over the command bridge) and the
// opener facility's addition to it. bridge_base is where the page reaches the command bridge
// (PageAddresses::bridge_base).
std::string core_script_api(std::string_view bridge_base);
std::string opener_script_api();

}  // namespace zarn
