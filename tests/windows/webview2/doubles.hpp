#pragma once

// Test doubles of WebView2's own interfaces, built on the generated stubs (every method answers
// E_NOTIMPL) and overriding only what the host's tests need. Each double counts its references
// and never deletes itself, so a test can check that the host gave back every one it took.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "com.hpp"
#include "runtime_rules.hpp"
#include "webview2_stubs.hpp"

namespace doubles {

using browser_host::webview2::ComPtr;

// Every call a test watches, in the order the host made them, e.g. "settings.put_IsStatusBarEnabled 0".
using CallLog = std::vector<std::string>;

std::string narrow(const wchar_t* text);

template <class Stub>
class Double : public Stub {
 public:
  // offered: the interfaces QueryInterface answers besides IUnknown; the first is the double's own.
  Double(CallLog& log, std::initializer_list<const IID*> offered) : m_log(log) {
    for (const IID* iid : offered) m_offered.push_back(*iid);
  }
  virtual ~Double() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    bool offered = IsEqualIID(iid, IID_IUnknown);
    for (const IID& candidate : m_offered) offered = offered || IsEqualIID(iid, candidate);
    if (!offered) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Stub*>(this);
    AddRef();
    return S_OK;
  }
  // WebView2's objects live in the single-threaded apartment of the thread that made them and are
  // called on that thread only; the double counts every reference taken or given back elsewhere.
  ULONG STDMETHODCALLTYPE AddRef() override {
    note_thread();
    return static_cast<ULONG>(++m_refs);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    note_thread();
    return static_cast<ULONG>(--m_refs);
  }

  // References held by others than the test that made the double.
  long foreign_refs() const { return m_refs - 1; }
  // AddRef and Release calls made on another thread than the one that made the double.
  int calls_off_its_thread() const { return m_off_thread; }
  void forbid(const IID& iid) {
    std::erase_if(m_offered, [&](const IID& candidate) { return IsEqualIID(candidate, iid); });
  }

 protected:
  void log(std::string call) { m_log.push_back(std::move(call)); }
  // The answer of a watched call: S_OK unless the test named it to fail.
  HRESULT answer(const std::string& name) { return name == fail_at ? fail_with : S_OK; }
  CallLog& call_log() { return m_log; }
  void note_thread() {
    if (GetCurrentThreadId() != m_thread) ++m_off_thread;
  }

 public:
  std::string fail_at;
  HRESULT fail_with = E_FAIL;

 private:
  CallLog& m_log;
  std::vector<IID> m_offered;
  std::atomic<long> m_refs = 1;
  const DWORD m_thread = GetCurrentThreadId();
  std::atomic<int> m_off_thread = 0;
};

class Settings final : public Double<ICoreWebView2Settings9Stub> {
 public:
  explicit Settings(CallLog& log);
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return put("put_IsStatusBarEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put("put_AreDefaultContextMenusEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return put("put_IsZoomControlEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return put("put_AreDevToolsEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override { return put("put_IsScriptEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) override {
    return put("put_IsGeneralAutofillEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) override { return put("put_IsPinchZoomEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) override {
    return put("put_IsSwipeNavigationEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL value) override {
    return put("put_IsNonClientRegionSupportEnabled", value);
  }

 private:
  HRESULT put(const std::string& name, BOOL value) {
    log("settings." + name + " " + std::to_string(value));
    return answer(name);
  }
};

class ResourceRequestedArgs;

// The browser object: records settings, scripts, filters and navigations, and keeps every event
// handler so a test can raise the event.
class WebView final : public Double<ICoreWebView2_22Stub> {
 public:
  explicit WebView(CallLog& log);

  Settings settings;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message_received;
  ComPtr<ICoreWebView2WindowCloseRequestedEventHandler> close_requested;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  ComPtr<ICoreWebView2ContentLoadingEventHandler> content_loading;
  ComPtr<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  ComPtr<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed;
  ComPtr<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificate_error;
  ComPtr<ICoreWebView2FrameCreatedEventHandler> frame_created;
  ComPtr<ICoreWebView2WebResourceResponseReceivedEventHandler> response_received;
  // The address of the document on top, as get_Source reports it.
  std::wstring source = L"https://alerts.corlith.example/ha";
  // When false, scripts run by ExecuteScript never answer (a hung page); their handlers are kept.
  bool answer_scripts = true;
  // What a script returns, JSON-encoded as the SDK says ExecuteScript hands it over: "null" for a
  // script whose last statement has no value, and for the host's probe what the page would answer
  // (a page whose monitor in the watched frame polls, unless a test says otherwise).
  std::wstring probe_answer =
      LR"({"polled":["https://alerts.corlith.example/PinPoint/tessaly.html"],"frames":1,"signIn":false})";
  std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> unanswered_scripts;
  // When false, script additions complete only when a test says so.
  bool complete_scripts = true;
  HRESULT script_outcome = S_OK;
  std::vector<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> pending_scripts;

  // The request filters added, as the runtime keeps them.
  std::vector<runtime_rules::Filter> filters;
  // The source kinds each filter of filters was added for, in the same order (all for the older call,
  // which has none).
  std::vector<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> filter_kinds;
  // A page's request, as the runtime would treat it: WebResourceRequested is raised only when the
  // runtime's rules say so (runtime_rules.hpp). Whether it was.
  bool page_request(ResourceRequestedArgs& args);

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  // "Removes a matching WebResource filter that was previously added for the WebResourceRequested
  // event. If the same filter was added multiple times, then it must be removed as many times as it
  // was added for the removal to be effective. Returns E_INVALIDARG for a filter that was not added
  // or is already removed."
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;

  // The memory usage target level as the runtime keeps it: it starts normal, and "setting memory
  // usage target level back to normal will not happen automatically".
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memory_level = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
  // Every level set, in order.
  std::vector<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL> levels_set;
  HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* value) override;
  HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL value) override;
  // Only logged (and answered as not implemented), so a test sees whether the host ever suspends the
  // browser.
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override;

  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep("add_NavigationStarting", navigation_starting, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return keep("add_WebResourceRequested", resource_requested, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep("add_WebMessageReceived", message_received, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return keep("add_WindowCloseRequested", close_requested, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep("add_NewWindowRequested", new_window_requested, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     EventRegistrationToken*) override {
    return registered("add_DocumentTitleChanged");
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return keep("add_ContentLoading", content_loading, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return keep("add_NavigationCompleted", navigation_completed, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return keep("add_FrameCreated", frame_created, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return keep("add_ProcessFailed", process_failed, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override {
    return keep("add_FrameNavigationStarting", frame_navigation_starting, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                         EventRegistrationToken* token) override {
    return keep("add_FrameNavigationCompleted", frame_navigation_completed, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) override {
    return keep("add_WebResourceResponseReceived", response_received, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(ICoreWebView2ServerCertificateErrorDetectedEventHandler* handler,
                                                               EventRegistrationToken* token) override {
    return keep("add_ServerCertificateErrorDetected", certificate_error, handler, token);
  }
  // Lets go of every handler the browser kept, as a closed browser does.
  void drop_handlers();

 private:
  HRESULT registered(const std::string& name) {
    log("webview." + name);
    return answer(name);
  }
  template <class Handler>
  HRESULT keep(const std::string& name, ComPtr<Handler>& slot, Handler* handler, EventRegistrationToken* token) {
    slot = ComPtr<Handler>::ref(handler);
    if (token) token->value = 1;
    return registered(name);
  }
};

// Closing the controller lets go of every event handler of its browser, as the SDK documents.
class Controller final : public Double<ICoreWebView2Controller4Stub> {
 public:
  Controller(CallLog& log, WebView& webview);
  HWND parent = nullptr;
  RECT bounds{};
  // Whether the parent window still existed when the controller was last closed.
  bool window_at_close = false;

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override;

 private:
  WebView& m_webview;
};

class ControllerOptions final : public Double<ICoreWebView2ControllerOptionsStub> {
 public:
  explicit ControllerOptions(CallLog& log);
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override;
};

class Response final : public Double<ICoreWebView2WebResourceResponseStub> {
 public:
  Response(CallLog& log, int status, std::string reason, std::string headers, std::string body);
  int status;
  std::string reason;
  std::string headers;
  std::string body;
};

// Creates controllers (completing at once) and responses; the responses it made are kept.
class Environment final : public Double<ICoreWebView2Environment10Stub> {
 public:
  Environment(CallLog& log, Controller& controller);
  ControllerOptions options;
  std::vector<std::unique_ptr<Response>> responses;
  // The outcome the controller completion reports, and whether it delivers the controller.
  HRESULT controller_outcome = S_OK;
  bool deliver_controller = true;
  // False: the creation is taken and its completion never comes, as when "a user data folder is only
  // able to be used by one browser process at a time" and another holds it; the handler is kept here.
  bool complete_controller = true;
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held_controller;
  // Responses with these statuses cannot be created (the call fails with E_OUTOFMEMORY).
  std::vector<int> unmakeable_statuses;

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override;

 private:
  HRESULT complete(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  Controller& m_controller;
};

// One incoming host-scheme request and its event arguments.
class Headers;
class Request final : public Double<ICoreWebView2WebResourceRequestStub> {
 public:
  Request(CallLog& log, std::wstring method, std::wstring uri, std::vector<std::pair<std::wstring, std::wstring>> headers,
          std::string body);
  ~Request() override;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override;
  long headers_foreign_refs() const;

 private:
  std::wstring m_method;
  std::wstring m_uri;
  std::string m_body;
  std::unique_ptr<Headers> m_headers;
};

// "The request object for the web resource, as committed" and a "View of the response object
// received for the web resource": WebResourceResponseReceived's arguments, for a response with status.
class ResponseView final : public Double<ICoreWebView2WebResourceResponseViewStub> {
 public:
  ResponseView(CallLog& log, int status_in);
  int status;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override;
};

class ResponseReceivedArgs final : public Double<ICoreWebView2WebResourceResponseReceivedEventArgsStub> {
 public:
  ResponseReceivedArgs(CallLog& log, Request& request, ResponseView& response);
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponseView** out) override;

 private:
  Request& m_request;
  ResponseView& m_response;
};

class Deferral final : public Double<ICoreWebView2DeferralStub> {
 public:
  explicit Deferral(CallLog& log);
  HRESULT STDMETHODCALLTYPE Complete() override;
};

class ResourceRequestedArgs final : public Double<ICoreWebView2WebResourceRequestedEventArgsStub> {
 public:
  ResourceRequestedArgs(CallLog& log, Request& request);
  Deferral deferral;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
  ICoreWebView2WebResourceResponse* response = nullptr;  // the last one set, one reference held
  ~ResourceRequestedArgs() override;

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override;
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override;

 private:
  Request& m_request;
};

class NavigationStartingArgs final : public Double<ICoreWebView2NavigationStartingEventArgsStub> {
 public:
  NavigationStartingArgs(CallLog& log, std::wstring uri, UINT64 id = 1);
  BOOL cancel = FALSE;
  UINT64 id;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override;

 private:
  std::wstring m_uri;
};

class WebMessageArgs final : public Double<ICoreWebView2WebMessageReceivedEventArgsStub> {
 public:
  // No text: the message is not a string.
  WebMessageArgs(CallLog& log, std::wstring source, std::optional<std::wstring> text);
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override;

 private:
  std::wstring m_source;
  std::optional<std::wstring> m_text;
};

class NewWindowArgs final : public Double<ICoreWebView2NewWindowRequestedEventArgsStub> {
 public:
  explicit NewWindowArgs(CallLog& log);
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override;
};

// How a navigation ended; http_status 0 leaves the newer interface that reports it out.
class NavigationCompletedArgs final : public Double<ICoreWebView2NavigationCompletedEventArgs2Stub> {
 public:
  NavigationCompletedArgs(CallLog& log, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status,
                          UINT64 id = 1);
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override;
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override;

 private:
  BOOL m_success;
  COREWEBVIEW2_WEB_ERROR_STATUS m_status;
  int m_http_status;
  UINT64 m_id;
};

// Raised for the new document of a navigation, an error page too, after its NavigationStarting and
// before its NavigationCompleted; not for a navigation within the same document.
class ContentLoadingArgs final : public Double<ICoreWebView2ContentLoadingEventArgsStub> {
 public:
  ContentLoadingArgs(CallLog& log, BOOL error_page, UINT64 id);
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override;

 private:
  BOOL m_error_page;
  UINT64 m_id;
};

class ProcessFailedArgs final : public Double<ICoreWebView2ProcessFailedEventArgsStub> {
 public:
  ProcessFailedArgs(CallLog& log, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override;

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

class Certificate final : public Double<ICoreWebView2CertificateStub> {
 public:
  Certificate(CallLog& log, std::wstring pem);
  HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* out) override;

 private:
  std::wstring m_pem;
};

// A server certificate the runtime could not verify; the action stays DEFAULT unless set.
class CertificateErrorArgs final : public Double<ICoreWebView2ServerCertificateErrorDetectedEventArgsStub> {
 public:
  CertificateErrorArgs(CallLog& log, std::wstring uri, std::wstring pem);
  Certificate certificate;
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override;
  HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** out) override;
  HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* out) override;
  HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) override;

 private:
  std::wstring m_uri;
};

// A copy WebView2-style callers free with CoTaskMemFree.
LPWSTR co_copy(const std::wstring& text);

}  // namespace doubles
