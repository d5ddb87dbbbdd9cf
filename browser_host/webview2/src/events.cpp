// The events the host subscribes to, in their order, and what it does with each.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host_state.hpp"
#include "recovery.hpp"
#include "window.hpp"

namespace browser_host::webview2 {
namespace {

// Registers the host's handler for one event of source. The handler holds the host weakly, so an event
// that arrives while the browser is being released finds nothing to act on. Its token is not kept:
// closing the controller ends every registration.
template <class Source, class Interface, class Args>
std::function<HRESULT()> listen(Source* source,
                                HRESULT (STDMETHODCALLTYPE Source::*add)(Interface*, EventRegistrationToken*),
                                REFIID iid, std::weak_ptr<HostState> weak, HRESULT (HostState::*handle)(Args*)) {
  return [source, add, &iid, weak = std::move(weak), handle] {
    if (!source) return S_OK;
    auto handler = make_handler<Interface>(iid, [weak, handle](ICoreWebView2*, Args* args) -> HRESULT {
      auto live = weak.lock();
      return live ? ((*live).*handle)(args) : S_OK;
    });
    EventRegistrationToken token{};
    return (source->*add)(handler.get(), &token);
  };
}

// Adds one document-creation script and waits until WebView2 has taken it.
HRESULT add_script(ICoreWebView2* webview, const std::string& script) {
  auto channel = std::make_shared<Completion<IUnknown>>();
  auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [channel](HRESULT result, LPCWSTR) {
        channel->deliver(result, nullptr);
        return S_OK;
      });
  const HRESULT called = webview->AddScriptToExecuteOnDocumentCreated(to_utf16(script).c_str(), handler.get());
  if (FAILED(called)) return called;
  if (const HRESULT waited = wait_until([&] { return channel->done; }); FAILED(waited)) return waited;
  return channel->outcome;
}

}  // namespace

std::optional<zarn::Error> subscribe_events(HostState& self) {
  const BrowserSettings& record = self.settings;
  std::weak_ptr<HostState> weak = self.weak_from_this();
  // The events the host listens to and the scripts and filters it adds, in this order: the page
  // channel object comes before every other script, and each filter before the event it feeds.
  ICoreWebView2* webview = self.webview.get();
  // A build against a test server trusts its one compiled-in certificate; a release build has none
  // and never hears of certificate errors. A runtime too old to ask keeps refusing the certificate.
  const auto webview14 = self.webview.query<ICoreWebView2_14>(IID_ICoreWebView2_14);
  const auto webview2 = self.webview.query<ICoreWebView2_2>(IID_ICoreWebView2_2);
  const auto webview4 = self.webview.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  const bool trusting = !record.trusted_certificates.empty();
  // Frames are watched, never steered: their answers tell whether the watched page is there.
  const bool watching_frames = record.recovery.has_value();
  struct Step {
    std::string what;
    bool wanted;
    std::function<HRESULT()> run;
  };
  const std::vector<Step> steps = {
      {"registering WindowCloseRequested", true,
       listen(webview, &ICoreWebView2::add_WindowCloseRequested, IID_ICoreWebView2WindowCloseRequestedEventHandler,
              weak, &HostState::on_close_requested)},
      {"registering DocumentTitleChanged", true,
       listen(webview, &ICoreWebView2::add_DocumentTitleChanged, IID_ICoreWebView2DocumentTitleChangedEventHandler,
              weak, &HostState::on_title_changed)},
      {"registering ContentLoading", true,
       listen(webview, &ICoreWebView2::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler, weak,
              &HostState::on_content_loading)},
      {"registering NavigationCompleted", true,
       listen(webview, &ICoreWebView2::add_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
              weak, &HostState::on_navigation_completed)},
      {"registering NavigationStarting", true,
       listen(webview, &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
              weak, &HostState::on_navigation_starting)},
      {"registering NewWindowRequested", true,
       listen(webview, &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
              weak, &HostState::on_new_window_requested)},
      {"adding the page channel object", true, [webview] { return add_script(webview, page_channel_script()); }},
      {"registering WebMessageReceived", true,
       listen(webview, &ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
              weak, &HostState::on_web_message)},
      {"registering FrameCreated", webview4.get() != nullptr,
       listen(webview4.get(), &ICoreWebView2_4::add_FrameCreated, IID_ICoreWebView2FrameCreatedEventHandler, weak,
              &HostState::on_frame_created)},
      {"adding the host-scheme filters", true, [webview, &record] { return add_scheme_filters(webview, record.schemes); }},
      {"registering WebResourceRequested", true,
       listen(webview, &ICoreWebView2::add_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler,
              weak, &HostState::on_resource_request)},
      {"adding an initialization script", true,
       [webview, &record] {
         for (const auto& script : record.initialization_scripts) {
           if (const HRESULT result = add_script(webview, script); FAILED(result)) return result;
         }
         return S_OK;
       }},
      {"registering ProcessFailed", true,
       listen(webview, &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler, weak,
              &HostState::on_process_failed)},
      {"registering ServerCertificateErrorDetected", trusting,
       listen(webview14.get(), &ICoreWebView2_14::add_ServerCertificateErrorDetected,
              IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler, weak, &HostState::on_certificate_error)},
      {"registering FrameNavigationStarting", watching_frames,
       listen(webview, &ICoreWebView2::add_FrameNavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
              weak, &HostState::on_frame_navigation_starting)},
      {"registering FrameNavigationCompleted", watching_frames,
       listen(webview, &ICoreWebView2::add_FrameNavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
              weak, &HostState::on_frame_navigation_completed)},
      // Whether the alert server answers the page: every answer any request of the page gets.
      {"registering WebResourceResponseReceived", watching_frames && webview2.get() != nullptr,
       listen(webview2.get(), &ICoreWebView2_2::add_WebResourceResponseReceived,
              IID_ICoreWebView2WebResourceResponseReceivedEventHandler, weak, &HostState::on_response_received)},
  };
  for (const Step& step : steps) {
    if (!step.wanted) continue;
    if (const HRESULT result = step.run(); FAILED(result)) return failure(step.what, result);
  }
  return std::nullopt;
}

HRESULT HostState::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (args && own_document) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoString uri;
    std::string url;
    if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(uri.put())) &&
        to_utf8(uri.get(), url) && own_document_request(args, url)) {
      return S_OK;
    }
  }
  return requests->on_request(args, page.get());
}

HRESULT HostState::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  if (!args) return S_OK;
  CoString uri;
  std::string url;
  if (FAILED(args->get_Uri(uri.put())) || !to_utf8(uri.get(), url)) return args->put_Cancel(TRUE);
  UINT64 id = 0;
  if (awaiting_blank && !blank_navigation && url == "about:blank" && SUCCEEDED(args->get_NavigationId(&id))) {
    blank_navigation = id;
  }
  url = shell_url(std::move(url));
  // The resource request of the document that follows uses up the host's own load, not this.
  const Navigation decision = !page || page->document_navigation(url, OwnLoad::Keep) == Navigation::Cancel ||
                                      page->top_level_navigation(url) == Navigation::Cancel
                                  ? Navigation::Cancel
                                  : Navigation::Allow;
  if (SUCCEEDED(args->get_NavigationId(&id))) own_document_starting(url, id, decision);
  if (decision == Navigation::Cancel) return args->put_Cancel(TRUE);
  page->load_started();
  return S_OK;
}

HRESULT HostState::on_content_loading(ICoreWebView2ContentLoadingEventArgs*) {
  if (page) page->committed(shell_url(source()));
  return S_OK;
}

HRESULT HostState::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  if (!page) return S_OK;
  const std::string url = shell_url(source());
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  int http_status = 0;
  if (args) {
    (void)args->get_IsSuccess(&success);
    (void)args->get_WebErrorStatus(&status);
    auto args2 = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::ref(args).query<ICoreWebView2NavigationCompletedEventArgs2>(
        IID_ICoreWebView2NavigationCompletedEventArgs2);
    if (!args2 || FAILED(args2->get_HttpStatusCode(&http_status))) http_status = 0;
  }
  // A status does not make a load whole: a body cut off by a reset or an aborted connection comes
  // with the 200 it began with, and only IsSuccess and the error status tell. Statuses the runtime
  // names as no failure (cancelled, a sign-in) leave it to the answer, as an unknown one does.
  const bool failed = success != TRUE && status != COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN && classify_failure(status);
  // The host's own document says nothing of the alert server: the status of its answer is the host's.
  UINT64 id = 0;
  if (args && SUCCEEDED(args->get_NavigationId(&id)) && own_document_completed(id)) http_status = 0;
  if (failed) {
    (void)page->load_failed(url, classify_failure(status), web_error_name(status));
  } else if (http_status > 0) {
    page->document_response(zarn::DocumentFrame::Top, url, http_status);
  } else if (success != TRUE) {
    (void)page->load_failed(url, classify_failure(status), web_error_name(status));
  }
  page->finished(url);
  if (awaiting_blank && blank_navigation && args && SUCCEEDED(args->get_NavigationId(&id)) && id == *blank_navigation) {
    // However the empty document ended, the start address comes next.
    awaiting_blank = false;
    blank_navigation.reset();
    page->blank_finished();
  }
  return S_OK;
}

// Frames are watched, never steered: their answers tell whether the watched page is there.
HRESULT HostState::on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  CoString uri;
  std::string url;
  UINT64 id = 0;
  if (!args || FAILED(args->get_NavigationId(&id)) || FAILED(args->get_Uri(uri.put())) || !to_utf8(uri.get(), url)) {
    return S_OK;
  }
  // A page can start frame navigations without end; only the latest few can still be waited on.
  if (frame_urls.size() >= 64) frame_urls.clear();
  frame_urls[id] = shell_url(std::move(url));
  return S_OK;
}

HRESULT HostState::on_frame_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  if (!args || FAILED(args->get_NavigationId(&id))) return S_OK;
  const auto found = frame_urls.find(id);
  if (found == frame_urls.end()) return S_OK;
  const std::string url = std::move(found->second);
  frame_urls.erase(found);
  int http_status = 0;
  auto args2 = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::ref(args).query<ICoreWebView2NavigationCompletedEventArgs2>(
      IID_ICoreWebView2NavigationCompletedEventArgs2);
  // A frame's answer counts only when there was one.
  if (page && args2 && SUCCEEDED(args2->get_HttpStatusCode(&http_status)) && http_status > 0) {
    page->document_response(zarn::DocumentFrame::Sub, url, http_status);
  }
  // A frame of the alert server's that could not reach it: the host asks the server itself. No
  // response event comes for a connection that never got an answer.
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (page && http_status <= 0 && SUCCEEDED(args->get_IsSuccess(&success)) && success != TRUE &&
      SUCCEEDED(args->get_WebErrorStatus(&status))) {
    if (const auto source = page->server_request(url, "GET")) page->request_failed(*source, classify_failure(status));
  }
  return S_OK;
}

HRESULT HostState::on_response_received(ICoreWebView2WebResourceResponseReceivedEventArgs* args) {
  if (!page || !args) return S_OK;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  ComPtr<ICoreWebView2WebResourceResponseView> response;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(args->get_Response(response.put())) || !response) {
    return S_OK;
  }
  CoString uri;
  CoString method;
  std::string url;
  std::string verb;
  if (FAILED(request->get_Uri(uri.put())) || !to_utf8(uri.get(), url) || FAILED(request->get_Method(method.put())) ||
      !to_utf8(method.get(), verb)) {
    return S_OK;
  }
  // The host's own answer to its own document's request is no word from the alert server.
  if (own_document_answer(url)) return S_OK;
  const auto source = page->server_request(shell_url(std::move(url)), verb);
  int status = 0;
  if (source && SUCCEEDED(response->get_StatusCode(&status))) page->request_answered(*source, status);
  return S_OK;
}

HRESULT HostState::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The exit of a renderer the host ended itself is the restart already under way.
      if (expected_exits > 0) {
        --expected_exits;
        return S_OK;
      }
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      browser_gone = true;
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (page) page->unresponsive_reported();
      return S_OK;
    default:
      // The runtime brings its other helper processes back itself, and a frame with a renderer of
      // its own belongs to another site than the watched page.
      return S_OK;
  }
  if (page) page->web_process_crashed();
  return S_OK;
}

// A page called window.close(): the browser goes, the main window stays. Not from inside the
// event: closing the controller lets go of the very handler that is running.
HRESULT HostState::on_close_requested(IUnknown*) {
  std::weak_ptr<HostState> weak = weak_from_this();
  if (!post_task(container, [weak] {
        if (auto live = weak.lock()) live->close_for_good();
      })) {
    close_for_good();
  }
  return S_OK;
}

// The browser goes with its window; the page host decides whether a new one comes (recreate).
// The controller is closed before its window goes, so the page's renderer does not go on unseen.
void HostState::close_for_good() {
  unwatch_network();
  if (page) page->stop();
  release_browser();
  if (container && IsWindow(container)) DestroyWindow(container);
  container = nullptr;
  if (page) page->page_closed();
}

HRESULT HostState::on_title_changed(IUnknown*) {
  CoString title;
  std::string text;
  if (settings.callbacks.title && webview && SUCCEEDED(webview->get_DocumentTitle(title.put())) &&
      to_utf8(title.get(), text)) {
    settings.callbacks.title(text);
  }
  return S_OK;
}

// No new windows: the request is handled with no window given. window.open then returns an object
// that stands for no real window (where WebKitGTK returns null); nothing opens.
HRESULT HostState::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  return args ? args->put_Handled(TRUE) : S_OK;
}

// Only the compiled-in test certificate, and only for its own host, gets past its error; every other
// certificate error keeps the runtime's own answer.
HRESULT HostState::on_certificate_error(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
  CoString uri;
  CoString pem;
  std::string uri_text;
  std::string pem_text;
  ComPtr<ICoreWebView2Certificate> certificate;
  if (!args || FAILED(args->get_RequestUri(uri.put())) || !to_utf8(uri.get(), uri_text) ||
      FAILED(args->get_ServerCertificate(certificate.put())) || !certificate ||
      FAILED(certificate->ToPemEncoding(pem.put())) || !to_utf8(pem.get(), pem_text)) {
    return S_OK;
  }
  if (certificate_trusted(uri_text, pem_text, settings.trusted_certificates)) {
    (void)args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW);
  }
  return S_OK;
}

void HostState::on_drag(const DragNotice& notice) {
  if (settings.callbacks.drag) settings.callbacks.drag(notice);
}

HRESULT add_scheme_filters(ICoreWebView2* webview, const std::vector<HostScheme>& schemes) {
  const auto newer = ComPtr<ICoreWebView2>::ref(webview).query<ICoreWebView2_22>(IID_ICoreWebView2_22);
  for (const auto& scheme : schemes) {
    // The runtime matches a filter against the whole address as a wildcard string: the origin and a
    // slash, so no other host (http://zarn.example.org, http://zarn.localhost.example) and no other
    // port is ever intercepted.
    const std::wstring filter = to_utf16(host_scheme_origin(scheme.name)) + L"/*";
    // Requests from frames and workers too, so a framed page reaches the bridge like a top-level one.
    const HRESULT result =
        newer ? newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                    filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
              : webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

}  // namespace browser_host::webview2
