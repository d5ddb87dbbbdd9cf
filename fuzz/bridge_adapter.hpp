#pragma once

// The one place the bridge fuzz target meets the router's request interface, so a change to how the
// router takes its request touches this adapter alone.

#include <string>
#include <utility>
#include <vector>

#include "zarn/http.hpp"
#include "zarn/invoke.hpp"
#include "zarn/permissions.hpp"

namespace fuzz {

struct BridgeCall {
  std::string window_label;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct BridgeOutcome {
  std::vector<zarn::HttpResponse> responses;
  std::vector<zarn::InvokeMessage> dispatched;
};

// Routes the call to a handler that records it and answers with null at once.
BridgeOutcome route_bridge_call(const BridgeCall& call, const zarn::PermissionAuthority& authority);

}  // namespace fuzz
