#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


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

// Scheme names and origins the shell uses on every platform, in the shell's own form: routers and
// handlers see requests under these addresses whatever form the page used.
inline constexpr std::string_view kAssetScheme = "zarn";
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kLocalOrigin = "zarn://localhost";
inline constexpr std::string_view kBridgeBase = "ipc://localhost";

// Where pages reach the shell's own schemes, which differs between platforms: the application's own
// origin as pages present it in their Origin header, and the base of the command bridge's addresses.
// The platform backend that maps the schemes is their one source (zarn::page_addresses()).
struct PageAddresses {
  std::string local_origin;
  std::string bridge_base;
};

}  // namespace zarn
