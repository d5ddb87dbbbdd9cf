#include "browser_host/scheme_request.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "zarn/command_bridge.hpp"

namespace browser_host {

namespace {

// The one answer of one request, shared by every copy of its responder. The last copy to go answers
// with a 500 if nobody did: a request left unanswered would hang the page's call for good.
class Answer {
 public:
  explicit Answer(std::function<void(zarn::HttpResponse)> send) : m_send(std::move(send)) {}
  ~Answer() {
    try {
      give(internal_error_response());
    } catch (...) {
      // Nothing may leave a destructor; the engine gives the request up with its browser.
    }
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  void give(zarn::HttpResponse response) {
    if (m_answered.exchange(true)) return;
    if (m_send) m_send(std::move(response));
  }

 private:
  std::function<void(zarn::HttpResponse)> m_send;
  std::atomic<bool> m_answered{false};
};

void call_handler(const SchemeHandler& handler, zarn::HttpRequest request, const std::shared_ptr<Answer>& answer) {
  try {
    handler(std::move(request), [answer](zarn::HttpResponse response) { answer->give(std::move(response)); });
  } catch (...) {
    answer->give(internal_error_response());
  }
}

}  // namespace

zarn::HttpResponse internal_error_response() { return zarn::HttpResponse{500, "Internal Server Error", {}, {}}; }

void serve_scheme_request(const HostScheme& scheme, zarn::HttpRequest head, SchemeExchange exchange) {
  auto answer = std::make_shared<Answer>(std::move(exchange.send));
  if (!scheme.handler) {
    answer->give(internal_error_response());
    return;
  }
  // Method, address and Origin decide first; the body of a request they refuse is never read.
  try {
    if (scheme.screen) {
      if (auto refusal = scheme.screen(head)) {
        answer->give(std::move(*refusal));
        return;
      }
    }
  } catch (...) {
    answer->give(internal_error_response());
    return;
  }
  if (scheme.body == RequestBody::Ignored) {
    call_handler(scheme.handler, std::move(head), answer);
    return;
  }
  if (!exchange.read_body) {
    answer->give(zarn::unreadable_body_response());
    return;
  }
  // One byte past the bound lets the handler tell an oversized body from a full one.
  exchange.read_body(zarn::kMaxBridgeBodySize + 1,
                     [head = std::move(head), handler = scheme.handler, answer](
                         std::optional<std::vector<std::uint8_t>> body) mutable {
                       if (!body) {
                         answer->give(zarn::unreadable_body_response());
                         return;
                       }
                       head.body = std::move(*body);
                       call_handler(handler, std::move(head), answer);
                     });
}

}  // namespace browser_host
