#include "scheme_requests.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "browser_host/scheme_request.hpp"
#include "host.hpp"
#include "zarn/command_bridge.hpp"

namespace browser_host::webview2 {

SchemeRequests::SchemeRequests(std::vector<HostScheme> schemes, HWND container)
    : m_schemes(std::move(schemes)), m_container(container) {}

void SchemeRequests::attach(ComPtr<ICoreWebView2Environment> environment) { m_environment = std::move(environment); }

void SchemeRequests::release() {
  for (auto& [key, request] : std::exchange(m_pending, {})) {
    (void)answer(request.args.get(), request.deferral.get(), internal_error_response());
  }
  // A call still waiting is answered by nobody: its document is going with the browser.
  m_replies.clear();
  m_environment.reset();
}

// Sets the response and, for a request held with a deferral, completes it. A request completed
// without a response goes on to the network, where on *.localhost whatever listens could serve a
// document on the application's own origin; so an answer that cannot be made becomes a bare 500,
// and when not even that can be set, the request stays held: one held back is never one let
// through.
bool SchemeRequests::answer(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Deferral* deferral,
                            const zarn::HttpResponse& response) {
  auto set = [&](const zarn::HttpResponse& chosen) {
    ComPtr<ICoreWebView2WebResourceResponse> made;
    return m_environment && SUCCEEDED(make_response(m_environment.get(), chosen, made.put())) && made &&
           SUCCEEDED(args->put_Response(made.get()));
  };
  if (!set(response) && !set(internal_error_response())) return false;
  if (deferral) deferral->Complete();
  return true;
}

// Answers one request; one that cannot be answered at all is held back until the browser goes.
void SchemeRequests::answer_or_hold(std::uint64_t key, PendingRequest request, const zarn::HttpResponse& response) {
  if (answer(request.args.get(), request.deferral.get(), response)) return;
  if (!request.deferral && (FAILED(request.args->GetDeferral(request.deferral.put())) || !request.deferral)) return;
  m_pending.emplace(key, std::move(request));
}

// Answers inside the event, before the request was handed on.
HRESULT SchemeRequests::answer_now(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs>& args,
                                   const zarn::HttpResponse& response) {
  answer_or_hold(++m_next_key, PendingRequest{args, {}}, response);
  return S_OK;
}

// The answer of the request known by key, on the browser's thread; an answer for a request
// already answered (or given up with its browser) changes nothing.
void SchemeRequests::finish_request(std::uint64_t key, const zarn::HttpResponse& response) {
  const auto found = m_pending.find(key);
  if (found == m_pending.end()) return;
  PendingRequest request = std::move(found->second);
  m_pending.erase(found);
  answer_or_hold(key, std::move(request), response);
}

// The request reaches its handler, which may answer later: WebView2 waits for it on a deferral.
bool SchemeRequests::defer(std::uint64_t key) {
  const auto found = m_pending.find(key);
  if (found == m_pending.end()) return false;
  PendingRequest& request = found->second;
  return SUCCEEDED(request.args->GetDeferral(request.deferral.put())) && request.deferral;
}

HRESULT SchemeRequests::on_request(ICoreWebView2WebResourceRequestedEventArgs* args_in, PageHost* page) {
  if (!args_in) return S_OK;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::ref(args_in);
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return answer_now(args, internal_error_response());
  CoString uri;
  std::string url;
  std::optional<SchemeTarget> target;
  if (SUCCEEDED(request->get_Uri(uri.put())) && to_utf8(uri.get(), url)) {
    target = match_scheme(url, m_schemes);
  }
  // A document of the application's own origin, in any frame, is one the host loads itself; any
  // other would let a page put its own words on an origin that is granted every command.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
  if (target && SUCCEEDED(args->get_ResourceContext(&context)) && context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT &&
      (!page || page->document_navigation(target->url, OwnLoad::Use) == Navigation::Cancel)) {
    return answer_now(args, zarn::HttpResponse{403, "Forbidden", {}, {}});
  }
  std::optional<zarn::HttpRequest> record;
  if (target) record = read_request(request.get(), target->url);
  const HostScheme* scheme = target ? &m_schemes[target->scheme] : nullptr;
  if (!record || !scheme || !scheme->handler) return answer_now(args, zarn::HttpResponse{400, "Bad Request", {}, {}});

  const std::uint64_t key = ++m_next_key;
  m_pending.emplace(key, PendingRequest{args, {}});
  std::weak_ptr<SchemeRequests> weak = weak_from_this();
  HostScheme served = *scheme;
  served.handler = [weak, key, handler = scheme->handler, once = scheme->page_commands == PageCommands::Accepted](
                       zarn::HttpRequest passed, SchemeResponder respond) {
    auto live = weak.lock();
    if (!live || !live->defer(key)) {
      respond(internal_error_response());
      return;
    }
    if (once) {
      live->m_calls.deliver(passed, handler, std::move(respond));
    } else {
      handler(std::move(passed), std::move(respond));
    }
  };
  SchemeExchange exchange;
  exchange.read_body = [request](std::size_t limit, BodyRead done) { done(read_request_body(request.get(), limit)); };
  const DWORD owner = m_thread;
  const HWND target_window = m_container;
  // The answer may come later and from another thread; WebView2 is touched on its own thread only,
  // so a late answer travels there as a task message, with the key and never a COM object.
  exchange.send = [weak, owner, target_window, key](zarn::HttpResponse response) {
    auto deliver = [weak, key, response = std::move(response)] {
      if (auto self = weak.lock()) self->finish_request(key, response);
    };
    if (GetCurrentThreadId() == owner) {
      deliver();
    } else {
      (void)post_task(target_window, std::move(deliver));
    }
  };
  serve_scheme_request(served, std::move(*record), std::move(exchange));
  return S_OK;
}

bool SchemeRequests::on_page_message(std::string_view source_url, std::string_view message, PageReply reply) {
  if (!message.starts_with(std::string(zarn::kPageCommandTag) + "\n")) return false;
  const auto scheme = std::find_if(m_schemes.begin(), m_schemes.end(), [](const HostScheme& candidate) {
    return candidate.page_commands == PageCommands::Accepted;
  });
  if (scheme == m_schemes.end()) return true;
  auto call = zarn::page_command(message, source_url, scheme->name + "://localhost");
  if (!call) return true;

  const std::uint64_t key = ++m_next_key;
  m_replies.emplace(key, std::move(reply));
  SchemeExchange exchange;
  // The body is read only once the screen let the call through, and no further than the bound.
  exchange.read_body = [body = std::exchange(call->request.body, {})](std::size_t limit, BodyRead done) mutable {
    if (body.size() > limit) body.resize(limit);
    done(std::move(body));
  };
  std::weak_ptr<SchemeRequests> weak = weak_from_this();
  const DWORD owner = m_thread;
  const HWND target_window = m_container;
  exchange.send = [weak, owner, target_window, key, id = call->id](zarn::HttpResponse response) {
    auto deliver = [weak, key, answer = zarn::page_command_answer(id, response)] {
      if (auto self = weak.lock()) self->finish_page_command(key, answer);
    };
    if (GetCurrentThreadId() == owner) {
      deliver();
    } else {
      (void)post_task(target_window, std::move(deliver));
    }
  };
  HostScheme served = *scheme;
  served.handler = [weak, handler = scheme->handler](zarn::HttpRequest passed, SchemeResponder respond) {
    auto live = weak.lock();
    if (!live) {
      respond(internal_error_response());
      return;
    }
    live->m_calls.deliver(passed, handler, std::move(respond));
  };
  serve_scheme_request(served, std::move(call->request), std::move(exchange));
  return true;
}

void SchemeRequests::finish_page_command(std::uint64_t key, const std::string& answer) {
  const auto found = m_replies.find(key);
  if (found == m_replies.end()) return;
  PageReply reply = std::move(found->second);
  m_replies.erase(found);
  if (reply) reply(answer);
}

}  // namespace browser_host::webview2
