#pragma once

// Host-scheme requests from WebView2 to their scheme's handler, and their answers back. A handler may
// answer later and from another thread; WebView2 is touched on its own thread only.

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <vector>

#include "browser_host/browser.hpp"
#include "browser_host/call_ledger.hpp"
#include "browser_host/page_host.hpp"
#include "com.hpp"
#include "zarn/http.hpp"

namespace browser_host::webview2 {

// Shared, so an answer that arrives after the browser has gone finds nothing to act on: handlers and
// late answers hold it weakly.
class SchemeRequests final : public std::enable_shared_from_this<SchemeRequests> {
 public:
  // container: the window whose task subclass brings a late answer to the browser's thread.
  SchemeRequests(std::vector<HostScheme> schemes, HWND container);

  // The environment that makes the responses, while there is a browser.
  void attach(ComPtr<ICoreWebView2Environment> environment);

  // The container window of a browser created again in a new one.
  void move_to(HWND container) { m_container = container; }

  // Answers the requests still waiting while the browser can still take an answer, then lets go of
  // the environment.
  void release();

  // WebResourceRequested: screens the request against page, then hands it to its scheme's handler.
  HRESULT on_request(ICoreWebView2WebResourceRequestedEventArgs* args, PageHost* page);

  // A page-channel message from the document at source_url, the address the runtime reports for
  // the sender. A command call goes to the scheme that takes them as a request from that document
  // (same screen, body bound and answers), and reply gets the answer as JSON on the browser's
  // thread. Yields whether the message was a command call; one no scheme takes is dropped.
  using PageReply = std::function<void(const std::string& answer)>;
  bool on_page_message(std::string_view source_url, std::string_view message, PageReply reply);

 private:
  // A request waiting for its answer. Its event arguments and deferral are objects of the browser's
  // thread: they stay here, and an answer from another thread carries only the key. The deferral is
  // taken once the request reaches its handler.
  struct PendingRequest {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };

  bool answer(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Deferral* deferral,
              const zarn::HttpResponse& response);
  void answer_or_hold(std::uint64_t key, PendingRequest request, const zarn::HttpResponse& response);
  HRESULT answer_now(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs>& args, const zarn::HttpResponse& response);
  void finish_request(std::uint64_t key, const zarn::HttpResponse& response);
  bool defer(std::uint64_t key);
  void finish_page_command(std::uint64_t key, const std::string& answer);

  std::vector<HostScheme> m_schemes;
  HWND m_container;
  DWORD m_thread = GetCurrentThreadId();
  ComPtr<ICoreWebView2Environment> m_environment;
  std::unordered_map<std::uint64_t, PendingRequest> m_pending;
  // Where each page-channel call's answer goes; these hold the sender's COM objects, so they stay here.
  std::unordered_map<std::uint64_t, PageReply> m_replies;
  std::uint64_t m_next_key = 0;
  // A call that comes both ways, as a request and over the page channel, is carried out once.
  CallLedger m_calls;
};

}  // namespace browser_host::webview2
