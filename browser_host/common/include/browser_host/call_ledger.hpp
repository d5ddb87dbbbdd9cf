#pragma once

// Where a command call can reach the host by two roads (the bridge request, and the page channel the
// bridge script also sends it over when that request is slow or refused), it is carried out once,
// by whichever road brings it first; every later delivery of the same call gets the first one's
// answer, when it comes, and runs nothing. A call is known by the number the bridge script gives it
// (zarn::kCallHeader) together with the Origin it was admitted with, so a document of another origin
// can never claim a number of the alert page's. Only calls that passed the scheme's screen reach
// the ledger.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "browser_host/browser.hpp"
#include "zarn/http.hpp"

namespace browser_host {

class CallLedger {
 public:
  // How many calls are remembered; older ones are forgotten first. A page makes a few calls a poll.
  static constexpr std::size_t kRemembered = 256;

  // Carries the call out through run, or, for a call already carried out (or under way), answers
  // respond with that call's answer. A request without a call number is carried out every time.
  // Main thread; the responders may be called from any thread.
  void deliver(const zarn::HttpRequest& request, const SchemeHandler& run, SchemeResponder respond);

 private:
  struct Call;
  std::deque<std::pair<std::string, std::shared_ptr<Call>>> m_calls;
};

}  // namespace browser_host
