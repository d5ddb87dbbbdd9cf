#pragma once

// The one way a host-scheme request is served, whichever engine received it: the scheme's screen
// decides on method, address and headers first; only a request it let through has its body read, and
// only when the scheme wants it; then the handler answers. The engine hears exactly one answer: a
// handler that throws, or drops its responder unanswered, yields a bare 500, and any answer after the
// first is ignored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "browser_host/browser.hpp"
#include "zarn/http.hpp"

namespace browser_host {

// The body, at most the limit asked for, or nothing when it could not be read.
using BodyRead = std::function<void(std::optional<std::vector<std::uint8_t>>)>;

// What the engine does for one request.
struct SchemeExchange {
  // Reads at most limit bytes of the body and hands them to done, now or later on the main thread.
  std::function<void(std::size_t limit, BodyRead done)> read_body;
  // Hands the answer to the engine; called once, from any thread.
  std::function<void(zarn::HttpResponse)> send;
};

// The answer for a request whose own answer cannot be given.
zarn::HttpResponse internal_error_response();

// head is the request without its body.
void serve_scheme_request(const HostScheme& scheme, zarn::HttpRequest head, SchemeExchange exchange);

}  // namespace browser_host
