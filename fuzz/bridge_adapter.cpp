#include "bridge_adapter.hpp"

#include "zarn/command_bridge.hpp"

namespace fuzz {

BridgeOutcome route_bridge_call(const BridgeCall& call, const zarn::PermissionAuthority& authority) {
  BridgeOutcome outcome;
  zarn::HttpRequest request;
  request.method = call.method;
  request.url = call.url;
  request.headers = call.headers;
  request.body.assign(call.body.begin(), call.body.end());
  zarn::route_bridge_request(
      request, call.window_label, call.window_label, authority,
      [&outcome](zarn::InvokeMessage message, zarn::InvokeResolver resolver) {
        outcome.dispatched.push_back(std::move(message));
        resolver.resolve(nullptr);
      },
      [&outcome](zarn::HttpResponse response) { outcome.responses.push_back(std::move(response)); });
  return outcome;
}

}  // namespace fuzz
