#include "doubles.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <cstdio>

namespace doubles {

std::string narrow(const wchar_t* text) {
  std::string out;
  if (text) (void)browser_host::webview2::to_utf8(text, out);
  return out;
}

LPWSTR co_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

Settings::Settings(CallLog& log)
    : Double(log, {&IID_ICoreWebView2Settings9, &IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                   &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5,
                   &IID_ICoreWebView2Settings6, &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8}) {}

WebView::WebView(CallLog& log)
    : Double(log, {&IID_ICoreWebView2_22, &IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_4,
                   &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_19}),
      settings(log) {}

HRESULT WebView::get_Settings(ICoreWebView2Settings** out) {
  settings.AddRef();
  *out = &settings;
  return answer("get_Settings");
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  log("webview.Navigate " + narrow(uri));
  return answer("Navigate");
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  *uri = co_copy(source);
  return S_OK;
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
  log("webview.NavigateToString " + narrow(html));
  return answer("NavigateToString");
}

HRESULT WebView::get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* value) {
  if (!value) return E_POINTER;
  *value = memory_level;
  return S_OK;
}

HRESULT WebView::put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL value) {
  memory_level = value;
  levels_set.push_back(value);
  return S_OK;
}

HRESULT WebView::TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) {
  log("webview.TrySuspend");
  return E_NOTIMPL;
}

void WebView::drop_handlers() {
  navigation_starting.reset();
  resource_requested.reset();
  message_received.reset();
  close_requested.reset();
  new_window_requested.reset();
  content_loading.reset();
  navigation_completed.reset();
  process_failed.reset();
  frame_navigation_starting.reset();
  frame_navigation_completed.reset();
  certificate_error.reset();
  frame_created.reset();
  response_received.reset();
  unanswered_scripts.clear();
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  log("webview.AddScriptToExecuteOnDocumentCreated " + narrow(script));
  if (const HRESULT refused = answer("AddScriptToExecuteOnDocumentCreated"); FAILED(refused)) return refused;
  if (complete_scripts) {
    handler->Invoke(script_outcome, L"id");
  } else {
    pending_scripts.push_back(ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::ref(handler));
  }
  return S_OK;
}

bool WebView::page_request(ResourceRequestedArgs& args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
  if (FAILED(args.get_Request(request.put())) || FAILED(request->get_Uri(&uri)) ||
      FAILED(args.get_ResourceContext(&context))) {
    return false;
  }
  const std::string address = narrow(uri);
  CoTaskMemFree(uri);
  if (!resource_requested || !runtime_rules::raises(filters, address, context)) return false;
  resource_requested->Invoke(this, &args);
  return true;
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  filters.push_back({narrow(uri), context});
  filter_kinds.push_back(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  log("webview.AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
  return answer("AddWebResourceRequestedFilter");
}

HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri,
                                                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  filters.push_back({narrow(uri), context});
  filter_kinds.push_back(kinds);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(kinds));
  log("webview.AddWebResourceRequestedFilterWithRequestSourceKinds " + narrow(uri) + " " +
      std::to_string(static_cast<int>(context)) + " " + hex);
  return answer("AddWebResourceRequestedFilterWithRequestSourceKinds");
}

// The first filter added with that address and context loses the kinds removed, and goes once it has
// none left: "If the filter was added for multiple requestSourceKinds and removed just for one of them
// the filter remains for the non-removed requestSourceKinds." The older call removes it for every kind.
HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  return RemoveWebResourceRequestedFilterWithRequestSourceKinds(uri, context,
                                                                 COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
}

HRESULT WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  log("webview.RemoveWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
  if (const HRESULT refused = answer("RemoveWebResourceRequestedFilter"); FAILED(refused)) return refused;
  const std::string address = narrow(uri);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const auto added = static_cast<unsigned>(filter_kinds[i]);
    if (filters[i].uri != address || filters[i].context != context || (added & static_cast<unsigned>(kinds)) == 0) {
      continue;
    }
    const unsigned left = added & ~static_cast<unsigned>(kinds);
    filter_kinds[i] = static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(left);
    if (left == 0) {
      filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(i));
      filter_kinds.erase(filter_kinds.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  log("webview.ExecuteScript " + narrow(script));
  if (handler && answer_scripts) {
    const bool probe = std::wstring_view(script).find(L"__zarnMonitorPolls") != std::wstring_view::npos;
    handler->Invoke(S_OK, probe ? probe_answer.c_str() : L"null");
  } else if (handler) {
    unanswered_scripts.push_back(ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::ref(handler));
  }
  return answer("ExecuteScript");
}

Controller::Controller(CallLog& log, WebView& webview)
    : Double(log, {&IID_ICoreWebView2Controller4, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                   &IID_ICoreWebView2Controller3}),
      m_webview(webview) {}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** out) {
  m_webview.AddRef();
  *out = &m_webview;
  return answer("get_CoreWebView2");
}

HRESULT Controller::put_Bounds(RECT value) {
  bounds = value;
  log("controller.put_Bounds " + std::to_string(value.right - value.left) + "x" + std::to_string(value.bottom - value.top));
  return answer("put_Bounds");
}

HRESULT Controller::put_IsVisible(BOOL value) {
  log("controller.put_IsVisible " + std::to_string(value));
  return answer("put_IsVisible");
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  log("controller.MoveFocus " + std::to_string(static_cast<int>(reason)));
  return answer("MoveFocus");
}

HRESULT Controller::get_ParentWindow(HWND* out) {
  *out = parent;
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  log("controller.NotifyParentWindowPositionChanged");
  return S_OK;
}

HRESULT Controller::Close() {
  log("controller.Close");
  window_at_close = parent && IsWindow(parent);
  m_webview.drop_handlers();
  return S_OK;
}

HRESULT Controller::put_AllowExternalDrop(BOOL value) {
  log("controller.put_AllowExternalDrop " + std::to_string(value));
  return answer("put_AllowExternalDrop");
}

ControllerOptions::ControllerOptions(CallLog& log) : Double(log, {&IID_ICoreWebView2ControllerOptions}) {}

HRESULT ControllerOptions::put_IsInPrivateModeEnabled(BOOL value) {
  log("options.put_IsInPrivateModeEnabled " + std::to_string(value));
  return answer("put_IsInPrivateModeEnabled");
}

Response::Response(CallLog& log, int status_in, std::string reason_in, std::string headers_in, std::string body_in)
    : Double(log, {&IID_ICoreWebView2WebResourceResponse}),
      status(status_in),
      reason(std::move(reason_in)),
      headers(std::move(headers_in)),
      body(std::move(body_in)) {}

Environment::Environment(CallLog& log, Controller& controller)
    : Double(log, {&IID_ICoreWebView2Environment10, &IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2}),
      options(log),
      m_controller(controller) {}

HRESULT Environment::complete(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  m_controller.parent = parent;
  if (!complete_controller) {
    held_controller = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::ref(handler);
    return S_OK;
  }
  handler->Invoke(controller_outcome, deliver_controller ? &m_controller : nullptr);
  return S_OK;
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  log("environment.CreateCoreWebView2Controller");
  if (const HRESULT refused = answer("CreateCoreWebView2Controller"); FAILED(refused)) return refused;
  return complete(parent, handler);
}

HRESULT Environment::CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) {
  log("environment.CreateCoreWebView2ControllerOptions");
  options.AddRef();
  *out = &options;
  return answer("CreateCoreWebView2ControllerOptions");
}

HRESULT Environment::CreateCoreWebView2ControllerWithOptions(
    HWND parent, ICoreWebView2ControllerOptions* given, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  log(std::string("environment.CreateCoreWebView2ControllerWithOptions") + (given == &options ? "" : " (other options)"));
  if (const HRESULT refused = answer("CreateCoreWebView2ControllerWithOptions"); FAILED(refused)) return refused;
  return complete(parent, handler);
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** out) {
  log("environment.CreateWebResourceResponse " + std::to_string(status));
  if (std::find(unmakeable_statuses.begin(), unmakeable_statuses.end(), status) != unmakeable_statuses.end()) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  std::string body;
  if (content) {
    char chunk[256];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0) body.append(chunk, got);
  }
  responses.push_back(std::make_unique<Response>(call_log(), status, narrow(reason), narrow(headers), body));
  Response& response = *responses.back();
  response.AddRef();
  *out = &response;
  return S_OK;
}

class Iterator final : public Double<ICoreWebView2HttpHeadersCollectionIteratorStub> {
 public:
  Iterator(CallLog& log, const std::vector<std::pair<std::wstring, std::wstring>>& headers)
      : Double(log, {&IID_ICoreWebView2HttpHeadersCollectionIterator}), m_headers(headers) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (m_at >= m_headers.size()) return E_FAIL;
    *name = co_copy(m_headers[m_at].first);
    *value = co_copy(m_headers[m_at].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = m_at < m_headers.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* more) override {
    ++m_at;
    *more = m_at < m_headers.size();
    return S_OK;
  }
  void rewind() { m_at = 0; }

 private:
  const std::vector<std::pair<std::wstring, std::wstring>>& m_headers;
  std::size_t m_at = 0;
};

class Headers final : public Double<ICoreWebView2HttpRequestHeadersStub> {
 public:
  Headers(CallLog& log, std::vector<std::pair<std::wstring, std::wstring>> headers)
      : Double(log, {&IID_ICoreWebView2HttpRequestHeaders}), m_headers(std::move(headers)), iterator(log, m_headers) {}
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    iterator.rewind();
    iterator.AddRef();
    *out = &iterator;
    return S_OK;
  }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> m_headers;

 public:
  Iterator iterator;
};

Request::Request(CallLog& log, std::wstring method, std::wstring uri,
                 std::vector<std::pair<std::wstring, std::wstring>> headers, std::string body)
    : Double(log, {&IID_ICoreWebView2WebResourceRequest}),
      m_method(std::move(method)),
      m_uri(std::move(uri)),
      m_body(std::move(body)),
      m_headers(std::make_unique<Headers>(log, std::move(headers))) {}

Request::~Request() = default;

HRESULT Request::get_Uri(LPWSTR* out) {
  *out = co_copy(m_uri);
  return S_OK;
}

HRESULT Request::get_Method(LPWSTR* out) {
  *out = co_copy(m_method);
  return S_OK;
}

HRESULT Request::get_Content(IStream** out) {
  log("request.get_Content");
  *out = m_body.empty() ? nullptr
                        : SHCreateMemStream(reinterpret_cast<const BYTE*>(m_body.data()), static_cast<UINT>(m_body.size()));
  return S_OK;
}

HRESULT Request::get_Headers(ICoreWebView2HttpRequestHeaders** out) {
  m_headers->AddRef();
  *out = m_headers.get();
  return S_OK;
}

long Request::headers_foreign_refs() const { return m_headers->foreign_refs() + m_headers->iterator.foreign_refs(); }

Deferral::Deferral(CallLog& log) : Double(log, {&IID_ICoreWebView2Deferral}) {}

HRESULT Deferral::Complete() {
  log("deferral.Complete");
  return S_OK;
}

ResponseView::ResponseView(CallLog& log, int status_in)
    : Double(log, {&IID_ICoreWebView2WebResourceResponseView}), status(status_in) {}

HRESULT ResponseView::get_StatusCode(int* out) {
  *out = status;
  return S_OK;
}

ResponseReceivedArgs::ResponseReceivedArgs(CallLog& log, Request& request, ResponseView& response)
    : Double(log, {&IID_ICoreWebView2WebResourceResponseReceivedEventArgs}), m_request(request), m_response(response) {}

HRESULT ResponseReceivedArgs::get_Request(ICoreWebView2WebResourceRequest** out) {
  m_request.AddRef();
  *out = &m_request;
  return S_OK;
}

HRESULT ResponseReceivedArgs::get_Response(ICoreWebView2WebResourceResponseView** out) {
  m_response.AddRef();
  *out = &m_response;
  return S_OK;
}

ResourceRequestedArgs::ResourceRequestedArgs(CallLog& log, Request& request)
    : Double(log, {&IID_ICoreWebView2WebResourceRequestedEventArgs}), deferral(log), m_request(request) {}

ResourceRequestedArgs::~ResourceRequestedArgs() {
  if (response) response->Release();
}

HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** out) {
  m_request.AddRef();
  *out = &m_request;
  return S_OK;
}

HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* value) {
  log("args.put_Response");
  if (value) value->AddRef();
  if (response) response->Release();
  response = value;
  return S_OK;
}

HRESULT ResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
  *out = context;
  return S_OK;
}

HRESULT ResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** out) {
  log("args.GetDeferral");
  deferral.AddRef();
  *out = &deferral;
  return S_OK;
}

NavigationStartingArgs::NavigationStartingArgs(CallLog& log, std::wstring uri, UINT64 id_in)
    : Double(log, {&IID_ICoreWebView2NavigationStartingEventArgs}), id(id_in), m_uri(std::move(uri)) {}

HRESULT NavigationStartingArgs::get_NavigationId(UINT64* out) {
  *out = id;
  return S_OK;
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* out) {
  *out = co_copy(m_uri);
  return S_OK;
}

HRESULT NavigationStartingArgs::put_Cancel(BOOL value) {
  cancel = value;
  return S_OK;
}

WebMessageArgs::WebMessageArgs(CallLog& log, std::wstring source, std::optional<std::wstring> text)
    : Double(log, {&IID_ICoreWebView2WebMessageReceivedEventArgs}), m_source(std::move(source)), m_text(std::move(text)) {}

HRESULT WebMessageArgs::get_Source(LPWSTR* out) {
  *out = co_copy(m_source);
  return S_OK;
}

HRESULT WebMessageArgs::TryGetWebMessageAsString(LPWSTR* out) {
  if (!m_text) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  *out = co_copy(*m_text);
  return S_OK;
}

NewWindowArgs::NewWindowArgs(CallLog& log) : Double(log, {&IID_ICoreWebView2NewWindowRequestedEventArgs}) {}

HRESULT NewWindowArgs::put_Handled(BOOL value) {
  handled = value;
  return S_OK;
}

NavigationCompletedArgs::NavigationCompletedArgs(CallLog& log, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                                 int http_status, UINT64 id)
    : Double(log, {&IID_ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs2}),
      m_success(success),
      m_status(status),
      m_http_status(http_status),
      m_id(id) {
  if (http_status == 0) forbid(IID_ICoreWebView2NavigationCompletedEventArgs2);
}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* out) {
  *out = m_success;
  return S_OK;
}

HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) {
  *out = m_status;
  return S_OK;
}

HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* out) {
  *out = m_id;
  return S_OK;
}

HRESULT NavigationCompletedArgs::get_HttpStatusCode(int* out) {
  *out = m_http_status;
  return S_OK;
}

ContentLoadingArgs::ContentLoadingArgs(CallLog& log, BOOL error_page, UINT64 id)
    : Double(log, {&IID_ICoreWebView2ContentLoadingEventArgs}), m_error_page(error_page), m_id(id) {}

HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* out) {
  *out = m_error_page;
  return S_OK;
}

HRESULT ContentLoadingArgs::get_NavigationId(UINT64* out) {
  *out = m_id;
  return S_OK;
}

ProcessFailedArgs::ProcessFailedArgs(CallLog& log, COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    : Double(log, {&IID_ICoreWebView2ProcessFailedEventArgs}), m_kind(kind) {}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
  *out = m_kind;
  return S_OK;
}

Certificate::Certificate(CallLog& log, std::wstring pem)
    : Double(log, {&IID_ICoreWebView2Certificate}), m_pem(std::move(pem)) {}

HRESULT Certificate::ToPemEncoding(LPWSTR* out) {
  *out = co_copy(m_pem);
  return S_OK;
}

CertificateErrorArgs::CertificateErrorArgs(CallLog& log, std::wstring uri, std::wstring pem)
    : Double(log, {&IID_ICoreWebView2ServerCertificateErrorDetectedEventArgs}),
      certificate(log, std::move(pem)),
      m_uri(std::move(uri)) {}

HRESULT CertificateErrorArgs::get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) {
  *out = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
  return S_OK;
}

HRESULT CertificateErrorArgs::get_RequestUri(LPWSTR* out) {
  *out = co_copy(m_uri);
  return S_OK;
}

HRESULT CertificateErrorArgs::get_ServerCertificate(ICoreWebView2Certificate** out) {
  certificate.AddRef();
  *out = &certificate;
  return S_OK;
}

HRESULT CertificateErrorArgs::get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* out) {
  *out = action;
  return S_OK;
}

HRESULT CertificateErrorArgs::put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) {
  log("certificate.put_Action " + std::to_string(static_cast<int>(value)));
  action = value;
  return S_OK;
}

}  // namespace doubles
