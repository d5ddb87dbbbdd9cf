#include "browser_host/call_ledger.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "browser_host/scheme_request.hpp"
#include "zarn/command_bridge.hpp"

namespace browser_host {

// One call's answer, once given, and the deliveries still waiting for it. The handler may answer
// from another thread, so the two are kept under a lock of their own.
struct CallLedger::Call {
  std::mutex lock;
  std::optional<zarn::HttpResponse> answer;
  std::vector<SchemeResponder> waiting;

  void give(const zarn::HttpResponse& response) {
    std::vector<SchemeResponder> waiters;
    {
      std::lock_guard guard(lock);
      if (answer) return;
      answer = response;
      waiters.swap(waiting);
    }
    for (auto& waiter : waiters) waiter(response);
  }

  // Answers at once when the answer is there; otherwise later, with it.
  void await(SchemeResponder respond) {
    std::optional<zarn::HttpResponse> given;
    {
      std::lock_guard guard(lock);
      if (!answer) {
        waiting.push_back(std::move(respond));
        return;
      }
      given = answer;
    }
    respond(std::move(*given));
  }
};

void CallLedger::deliver(const zarn::HttpRequest& request, const SchemeHandler& run, SchemeResponder respond) {
  const auto number = request.header(zarn::kCallHeader);
  const auto origin = request.header("Origin");
  if (!number || number->empty() || !origin || origin->empty()) {
    run(request, std::move(respond));
    return;
  }
  std::string key = std::string(*origin) + "\n" + std::string(*number);
  const auto found = std::find_if(m_calls.begin(), m_calls.end(), [&key](const auto& entry) { return entry.first == key; });
  if (found != m_calls.end()) {
    found->second->await(std::move(respond));
    return;
  }
  auto call = std::make_shared<Call>();
  if (m_calls.size() >= kRemembered) m_calls.pop_front();
  m_calls.emplace_back(std::move(key), call);
  call->await(std::move(respond));
  // A handler that drops its responder unanswered answers every delivery with a 500, as
  // serve_scheme_request does for one: a call left unanswered would hang the page's calls for good.
  struct Giver {
    std::shared_ptr<Call> call;
    ~Giver() {
      try {
        call->give(internal_error_response());
      } catch (...) {
        // Nothing may leave a destructor; the engine gives the requests up with its browser.
      }
    }
  };
  const std::shared_ptr<Giver> giver(new Giver{call});
  run(request, [giver](zarn::HttpResponse response) { giver->call->give(response); });
}

}  // namespace browser_host
