// A stand-in for Microsoft's WebView2Loader.dll and the runtime behind it, for tests only: placed
// beside the real program in a test folder, it lets the program's own wiring run under Wine, where no
// WebView2 Runtime exists. It exports the two functions the program imports and implements, as
// WebView2.idl (1.0.4314.35) documents them, what the program uses: the environment, the controller,
// the browser, its settings, scripts added on document creation, request filters, navigation events,
// WebResourceRequested with its deferral, and CreateWebResourceResponse. Whether a request raises
// WebResourceRequested follows the documented rules (runtime_rules.hpp), never the host's code.
//
// It acts as the page would on a test's word: a WM_COPYDATA with tag kPageRequestTag to its control
// window (class kControlClass) carries a JSON request {"uri", "method", "headers", "body"} that the
// page makes now; with "local_network_access": "refused" the runtime refuses it on its way, as one
// that keeps public pages from local addresses would: the host never hears of it and the page's fetch
// fails as a network error. {"frame": {"name", "uri"}} adds an iframe with a document at "uri" to the
// top-level document (FrameCreated); {"message": "text", "from": "name"} is that frame's document (or,
// without "from", the top-level one) calling window.chrome.webview.postMessage("text"). What the
// program did and what each request got is written, one JSON object a line, to standin-journal.jsonl
// beside this DLL; a web message the program posts back is journalled with the frame it went to.
// With tag kScriptResultTag the message is the JSON value the page's scripts evaluate to from now on
// (the stand-in runs no script itself: "null" until told); with kPageCloseTag, the page calls
// window.close(). A request word with "held": true is a request the runtime holds on its way (a
// preflight or a deferral never completed): nothing reaches the host until the word
// {"release_held": true}, when every held request is raised as it came.
//
// A file standin-mode.json beside this DLL, read at each environment creation, sets how the runtime
// behaves from its start: {"hung_environments": N} makes the first N environment creations return
// S_OK and never complete, as when "a user data folder is only able to be used by one browser process
// at a time" and another browser process holds it; {"failing_environments": N} makes the first N
// complete with E_FAIL and no environment: among "the possible error values that can be returned from
// `CreateCoreWebView2EnvironmentWithOptions`" the SDK lists "`E_FAIL` | Edge runtime unable to start.",
// and its completed handler "Provides the result of the corresponding asynchronous method.";
// {"redirects": {"from": "to"}} makes the server answer a top-level document request of address
// "from" with a redirect to "to", which raises NavigationStarting again for "to" within the same
// navigation. The document a top-level navigation got is journalled ("document") with the host's
// response, if it set one.

#include <windows.h>

#include <shlwapi.h>

#include <WebView2.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_rules.hpp"
#include "standin_stubs.hpp"
#include "zarn/utf16.hpp"

namespace {

constexpr wchar_t kControlClass[] = L"CorlithStandInRuntime";
constexpr wchar_t kTaskClass[] = L"CorlithStandInRuntimeTasks";
constexpr ULONG_PTR kPageRequestTag = 0x5752;
constexpr ULONG_PTR kScriptResultTag = 0x5753;
constexpr ULONG_PTR kPageCloseTag = 0x5754;
// "the result of the script execution, JSON-encoded": what the page's scripts evaluate to.
std::wstring g_script_result = L"null";
constexpr UINT kTaskMessage = WM_APP + 1;
constexpr wchar_t kBrowserVersion[] = L"143.0.3650.58";

std::string utf8(const wchar_t* text) { return zarn::units_to_utf8(std::wstring_view(text ? text : L"")); }

std::wstring wide(const std::string& text) { return zarn::utf8_to_units<wchar_t>(text); }

// A string the caller frees with CoTaskMemFree, as every WebView2 string out-parameter is.
HRESULT co_copy(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  *out = copy;
  return S_OK;
}

HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

std::wstring beside_this(const wchar_t* name);

void journal(const nlohmann::json& entry) {
  static const std::wstring path = beside_this(L"standin-journal.jsonl");
  if (FILE* file = _wfopen(path.c_str(), L"ab")) {
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

std::wstring beside_this(const wchar_t* name) {
  wchar_t buffer[MAX_PATH] = {};
  GetModuleFileNameW(this_module(), buffer, MAX_PATH);
  PathRemoveFileSpecW(buffer);
  return std::wstring(buffer) + L"\\" + name;
}

// The test's standin-mode.json; an empty object when there is none.
nlohmann::json mode() {
  nlohmann::json read = nlohmann::json::object();
  if (FILE* file = _wfopen(beside_this(L"standin-mode.json").c_str(), L"rb")) {
    std::string text;
    char chunk[256];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
    std::fclose(file);
    read = nlohmann::json::parse(text, nullptr, false);
  }
  return read.is_object() ? read : nlohmann::json::object();
}

// Work the runtime does later, on the thread that created the environment (the caller's UI thread):
// completions and events arrive through that thread's message loop, never inside the call that
// caused them.
HWND task_window() {
  static HWND window = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept -> LRESULT {
      if (message == kTaskMessage) {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    };
    window_class.hInstance = this_module();
    window_class.lpszClassName = kTaskClass;
    RegisterClassExW(&window_class);
    return CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), nullptr);
  }();
  return window;
}

void later(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  if (!PostMessageW(task_window(), kTaskMessage, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

// One reference held.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* raw) : m_raw(raw) {
    if (m_raw) m_raw->AddRef();
  }
  Ref(const Ref& other) : Ref(other.m_raw) {}
  Ref& operator=(Ref other) {
    std::swap(m_raw, other.m_raw);
    return *this;
  }
  ~Ref() {
    if (m_raw) m_raw->Release();
  }
  T* get() const { return m_raw; }
  T* operator->() const { return m_raw; }
  explicit operator bool() const { return m_raw != nullptr; }

 private:
  T* m_raw = nullptr;
};

// A COM object answering QueryInterface for its own interface and the ones it extends.
template <class Stub>
class Object : public Stub {
 public:
  explicit Object(std::vector<IID> offered) : m_offered(std::move(offered)) {}
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool offered = IsEqualIID(iid, IID_IUnknown);
    for (const IID& candidate : m_offered) offered = offered || IsEqualIID(iid, candidate);
    if (!offered) return E_NOINTERFACE;
    *out = static_cast<Stub*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<IID> m_offered;
  ULONG m_refs = 1;
};

template <class T, class... Args>
Ref<T> make(Args&&... args) {
  T* raw = new T(std::forward<Args>(args)...);
  Ref<T> ref(raw);
  raw->Release();
  return ref;
}

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIteratorStub> {
 public:
  explicit HeaderIterator(Headers headers) : Object({IID_ICoreWebView2HttpHeadersCollectionIterator}), m_headers(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (m_at >= m_headers.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    co_copy(m_headers[m_at].first, name);
    return co_copy(m_headers[m_at].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = m_at < m_headers.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* more) override {
    if (m_at < m_headers.size()) ++m_at;
    *more = m_at < m_headers.size();
    return S_OK;
  }

 private:
  Headers m_headers;
  std::size_t m_at = 0;
};

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeadersStub> {
 public:
  explicit RequestHeaders(Headers headers) : Object({IID_ICoreWebView2HttpRequestHeaders}), m_headers(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    for (const auto& [key, text] : m_headers) {
      if (_wcsicmp(key.c_str(), name) == 0) return co_copy(text, value);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    *contains = FALSE;
    for (const auto& header : m_headers) *contains = *contains || _wcsicmp(header.first.c_str(), name) == 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    *out = new HeaderIterator(m_headers);
    return S_OK;
  }

 private:
  Headers m_headers;
};

class Request final : public Object<ICoreWebView2WebResourceRequestStub> {
 public:
  Request(std::wstring method, std::wstring uri, Headers headers, std::string body)
      : Object({IID_ICoreWebView2WebResourceRequest}),
        m_method(std::move(method)),
        m_uri(std::move(uri)),
        m_headers(std::move(headers)),
        m_body(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return co_copy(m_uri, out); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return co_copy(m_method, out); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    // No body is a null stream.
    *out = m_body.empty() ? nullptr
                          : SHCreateMemStream(reinterpret_cast<const BYTE*>(m_body.data()), static_cast<UINT>(m_body.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    *out = new RequestHeaders(m_headers);
    return S_OK;
  }

 private:
  std::wstring m_method;
  std::wstring m_uri;
  Headers m_headers;
  std::string m_body;
};

class Response final : public Object<ICoreWebView2WebResourceResponseStub> {
 public:
  Response(IStream* content_in, int status_in, std::wstring reason_in, std::wstring headers_in)
      : Object({IID_ICoreWebView2WebResourceResponse}), content(content_in), status(status_in),
        reason(std::move(reason_in)), headers(std::move(headers_in)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    *out = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return co_copy(reason, out); }

  // The body as the page would receive it: the stream read from its start to its end.
  std::string body() const {
    std::string text;
    if (!content) return text;
    LARGE_INTEGER start{};
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    char chunk[512];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0) text.append(chunk, got);
    return text;
  }

  Ref<IStream> content;
  int status;
  std::wstring reason;
  std::wstring headers;
};

// What became of one request: the response the handler set (nothing: it goes to the network).
using RequestDone = std::function<void(Response* response)>;

class Deferral final : public Object<ICoreWebView2DeferralStub> {
 public:
  explicit Deferral(std::function<void()> complete) : Object({IID_ICoreWebView2Deferral}), m_complete(std::move(complete)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    // "Complete should only be run once for each deferral taken."
    if (!m_complete) return E_UNEXPECTED;
    auto complete = std::exchange(m_complete, nullptr);
    complete();
    return S_OK;
  }

 private:
  std::function<void()> m_complete;
};

class RequestArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgsStub> {
 public:
  RequestArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, RequestDone done)
      : Object({IID_ICoreWebView2WebResourceRequestedEventArgs}), m_request(std::move(request)), m_context(context),
        m_done(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    m_request->AddRef();
    *out = m_request.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    *out = m_response.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    m_response = Ref<Response>(static_cast<Response*>(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    *out = m_context;
    return S_OK;
  }
  // "If a deferral is taken, then the web resource requested is blocked until the deferral is completed."
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    m_deferred = true;
    Ref<RequestArgs> self(this);
    *out = new Deferral([self] { self->finish(); });
    return S_OK;
  }
  // After the handlers returned: the request goes on now unless a deferral holds it.
  void handlers_returned() {
    if (!m_deferred) finish();
  }

 private:
  void finish() {
    if (auto done = std::exchange(m_done, nullptr)) done(m_response.get());
  }
  Ref<Request> m_request;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
  RequestDone m_done;
  Ref<Response> m_response;
  bool m_deferred = false;
};

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgsStub> {
 public:
  NavigationStartingArgs(std::wstring uri, UINT64 id, BOOL redirected)
      : Object({IID_ICoreWebView2NavigationStartingEventArgs}), m_uri(std::move(uri)), m_id(id),
        m_redirected(redirected) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return co_copy(m_uri, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  // "TRUE when the navigation is redirected."
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    *out = m_redirected;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = m_id;
    return S_OK;
  }
  BOOL cancel = FALSE;

 private:
  std::wstring m_uri;
  UINT64 m_id;
  BOOL m_redirected;
};

class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgsStub> {
 public:
  explicit ContentLoadingArgs(UINT64 id) : Object({IID_ICoreWebView2ContentLoadingEventArgs}), m_id(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = m_id;
    return S_OK;
  }

 private:
  UINT64 m_id;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs2Stub> {
 public:
  NavigationCompletedArgs(BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status, UINT64 id)
      : Object({IID_ICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs2}),
        m_success(success), m_status(status), m_http_status(http_status), m_id(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = m_success;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    *out = m_status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = m_id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override {
    *out = m_http_status;
    return S_OK;
  }

 private:
  BOOL m_success;
  COREWEBVIEW2_WEB_ERROR_STATUS m_status;
  int m_http_status;
  UINT64 m_id;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgsStub> {
 public:
  WebMessageArgs(std::wstring source, std::wstring text)
      : Object({IID_ICoreWebView2WebMessageReceivedEventArgs}), m_source(std::move(source)), m_text(std::move(text)) {}
  // "The URI of the document that sent this web message."
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return co_copy(m_source, out); }
  // postMessage('example') gives L"\"example\"".
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return co_copy(wide(nlohmann::json(utf8(m_text.c_str())).dump()), out);
  }
  // "If the message posted from the WebView content to the host is a string type, this method returns
  // the value of that string."
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return co_copy(m_text, out); }

 private:
  std::wstring m_source;
  std::wstring m_text;
};

using WebMessageHandlers = std::vector<Ref<ICoreWebView2FrameWebMessageReceivedEventHandler>>;

// An iframe of the top-level document, with the document it holds.
class Frame final : public Object<ICoreWebView2Frame7Stub> {
 public:
  Frame(std::wstring name, std::wstring uri)
      : Object({IID_ICoreWebView2Frame, IID_ICoreWebView2Frame2, IID_ICoreWebView2Frame3, IID_ICoreWebView2Frame4,
                IID_ICoreWebView2Frame5, IID_ICoreWebView2Frame6, IID_ICoreWebView2Frame7}),
        m_name(std::move(name)), m_uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return co_copy(m_name, out); }
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  // "WebMessageReceived runs when the ICoreWebView2Settings::IsWebMessageEnabled setting is set and
  // the frame document runs window.chrome.webview.postMessage."
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    if (!handler) return E_INVALIDARG;
    m_messages.emplace_back(handler);
    if (token) token->value = static_cast<INT64>(m_messages.size());
    return S_OK;
  }
  // "Posts the specified webMessage to the frame."
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!json) return E_INVALIDARG;
    journal({{"event", "web_message_to_page"}, {"frame", utf8(m_name.c_str())}, {"uri", utf8(m_uri.c_str())},
             {"json", nlohmann::json::parse(utf8(json), nullptr, false)}});
    return S_OK;
  }

  // The frame's document calls window.chrome.webview.postMessage(text).
  void post(const std::wstring& text) {
    auto args = make<WebMessageArgs>(m_uri, text);
    for (auto handlers = m_messages; auto& handler : handlers) handler->Invoke(this, args.get());
  }
  void close() { m_messages.clear(); }
  const std::wstring& name() const { return m_name; }

 private:
  std::wstring m_name;
  std::wstring m_uri;
  WebMessageHandlers m_messages;
};

class FrameCreatedArgs final : public Object<ICoreWebView2FrameCreatedEventArgsStub> {
 public:
  explicit FrameCreatedArgs(Ref<Frame> frame) : Object({IID_ICoreWebView2FrameCreatedEventArgs}), m_frame(std::move(frame)) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** out) override {
    m_frame->AddRef();
    *out = m_frame.get();
    return S_OK;
  }

 private:
  Ref<Frame> m_frame;
};

class Settings final : public Object<ICoreWebView2Settings9Stub> {
 public:
  Settings()
      : Object({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
                IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6,
                IID_ICoreWebView2Settings7, IID_ICoreWebView2Settings8, IID_ICoreWebView2Settings9}) {}
};

class WebView;
WebView* g_page = nullptr;  // the browser a test's page requests go to: the latest one made

template <class Handler>
using Handlers = std::vector<Ref<Handler>>;

template <class Handler>
HRESULT keep(Handlers<Handler>& list, Handler* handler, EventRegistrationToken* token) {
  if (!handler) return E_INVALIDARG;
  list.emplace_back(handler);
  if (token) token->value = static_cast<INT64>(list.size());
  return S_OK;
}

class WebView final : public Object<ICoreWebView2_22Stub> {
 public:
  WebView()
      : Object({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4, IID_ICoreWebView2_5,
                IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8, IID_ICoreWebView2_9,
                IID_ICoreWebView2_10, IID_ICoreWebView2_11, IID_ICoreWebView2_12, IID_ICoreWebView2_13,
                IID_ICoreWebView2_14, IID_ICoreWebView2_15, IID_ICoreWebView2_16, IID_ICoreWebView2_17,
                IID_ICoreWebView2_18, IID_ICoreWebView2_19, IID_ICoreWebView2_20, IID_ICoreWebView2_21,
                IID_ICoreWebView2_22}),
        m_settings(make<Settings>()) {
    g_page = this;
  }
  ~WebView() override {
    if (g_page == this) g_page = nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    m_settings->AddRef();
    *out = m_settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return co_copy(m_source, out); }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    journal({{"event", "navigate"}, {"uri", utf8(uri)}});
    start_navigation(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (!html) return E_INVALIDARG;
    journal({{"event", "navigate_to_string"}});
    start_navigation(L"about:blank");
    return S_OK;
  }

  // "This method runs asynchronously ... When this method completes, the Invoke method of the handler
  // is run with the id of the injected script."
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    m_scripts.emplace_back(script);
    journal({{"event", "script"}, {"text", utf8(script)}});
    const std::wstring id = std::to_wstring(m_scripts.size());
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    later([done, id] {
      if (done) done->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    later([done, result = g_script_result] {
      if (done) done->Invoke(S_OK, result.c_str());
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return keep(m_close_requested, handler, token);
  }

  // "WindowCloseRequested triggers when content inside the WebView requested to close the window,
  // such as after window.close is run." Its args are null.
  void page_close() {
    journal({{"event", "window_close_requested"}, {"handlers", m_close_requested.size()}});
    for (auto handlers = m_close_requested; auto& handler : handlers) handler->Invoke(this, nullptr);
  }

  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    return add_filter(uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    // "API returns E_INVALIDARG if requestSourceKinds equals to zero."
    if (kinds == 0) return E_INVALIDARG;
    return add_filter(uri, context, kinds);
  }
  // "Removes a matching WebResource filter that was previously added for the WebResourceRequested
  // event. If the same filter was added multiple times, then it must be removed as many times as it
  // was added for the removal to be effective. Returns E_INVALIDARG for a filter that was not added or
  // is already removed. If the filter was added for multiple requestSourceKinds and removed just for
  // one of them the filter remains for the non-removed requestSourceKinds."
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    return remove_filter(uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    return remove_filter(uri, context, kinds);
  }

  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep(m_starting, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return keep(m_content_loading, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return keep(m_completed, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return keep(m_requested, handler, token);
  }
  // "Raised when a new iframe is created."
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return keep(m_frame_created, handler, token);
  }
  // "WebMessageReceived runs when the ICoreWebView2Settings::IsWebMessageEnabled setting is set and the
  // top-level document of the WebView runs window.chrome.webview.postMessage."
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep(m_messages, handler, token);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!json) return E_INVALIDARG;
    journal({{"event", "web_message_to_page"}, {"frame", nullptr}, {"uri", utf8(m_source.c_str())},
             {"json", nlohmann::json::parse(utf8(json), nullptr, false)}});
    return S_OK;
  }

  void release_held() {
    for (auto held = std::exchange(m_held, {}); auto& request : held) request();
  }

  // A closed browser raises nothing more and lets go of its handlers.
  void close() {
    m_closed = true;
    m_starting.clear();
    m_content_loading.clear();
    m_completed.clear();
    m_requested.clear();
    m_close_requested.clear();
    m_frame_created.clear();
    m_messages.clear();
    for (auto& frame : m_frames) frame->close();
  }

  // The top-level document gets an iframe holding a document at uri.
  void add_frame(const std::wstring& name, const std::wstring& uri) {
    if (m_closed) return;
    auto frame = make<Frame>(name, uri);
    m_frames.push_back(frame);
    journal({{"event", "frame_created"}, {"frame", utf8(name.c_str())}, {"uri", utf8(uri.c_str())}});
    auto args = make<FrameCreatedArgs>(frame);
    for (auto handlers = m_frame_created; auto& handler : handlers) handler->Invoke(this, args.get());
  }

  // A document posts a string message: the frame named from, or the top-level document.
  void post_message(const std::wstring& text, const std::wstring* from) {
    journal({{"event", "web_message"}, {"frame", from ? nlohmann::json(utf8(from->c_str())) : nlohmann::json()}});
    if (m_closed) return;
    if (!from) {
      auto args = make<WebMessageArgs>(m_source, text);
      for (auto handlers = m_messages; auto& handler : handlers) handler->Invoke(this, args.get());
      return;
    }
    for (auto& frame : m_frames) {
      if (frame->name() == *from) frame->post(text);
    }
  }

  // A request the page makes: raised to the host only where the runtime's rules say so. A held one is
  // kept back until released.
  void page_request(const std::wstring& method, const std::wstring& uri, Headers headers, std::string body,
                    bool local_access_refused, bool held) {
    const std::string address = utf8(uri.c_str());
    nlohmann::json entry{{"event", "request"}, {"uri", address}, {"method", utf8(method.c_str())}};
    if (held) {
      journal({{"event", "request_held"}, {"uri", address}});
      m_held.push_back([self = Ref<WebView>(this), method, uri, headers = std::move(headers),
                        body = std::move(body)]() mutable {
        self->page_request(method, uri, std::move(headers), std::move(body), false, false);
      });
      return;
    }
    if (local_access_refused) {
      // Refused on its way: no WebResourceRequested, and the page's fetch rejects with a TypeError.
      entry["raised"] = false;
      entry["network_error"] = true;
      journal(entry);
      return;
    }
    if (m_closed || m_requested.empty() ||
        !runtime_rules::raises(m_filters, address, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH)) {
      // Not the host's: the request goes its own way, and for a scheme nobody serves it fails in the page.
      entry["raised"] = false;
      journal(entry);
      return;
    }
    entry["raised"] = true;
    raise_request(make<Request>(method, uri, std::move(headers), std::move(body)), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH,
                  [entry](Response* response) mutable {
                    if (response) {
                      entry["status"] = response->status;
                      entry["reason"] = utf8(response->reason.c_str());
                      entry["headers"] = utf8(response->headers.c_str());
                      entry["body"] = response->body();
                    } else {
                      entry["status"] = nullptr;  // completed without a response: off to the network
                    }
                    journal(entry);
                  });
  }

 private:
  HRESULT add_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
    // "Specifying a nullptr for the uri is equivalent to an empty string which matches no URIs."
    const std::string filter = uri ? utf8(uri) : std::string();
    m_filters.push_back({filter, context});
    m_filter_kinds.push_back(static_cast<unsigned>(kinds));
    journal({{"event", "filter"}, {"uri", filter}, {"context", static_cast<int>(context)}});
    return S_OK;
  }

  HRESULT remove_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
    const std::string filter = uri ? utf8(uri) : std::string();
    const auto removed = static_cast<unsigned>(kinds);
    for (std::size_t i = 0; i < m_filters.size(); ++i) {
      if (m_filters[i].uri != filter || m_filters[i].context != context || (m_filter_kinds[i] & removed) == 0) continue;
      m_filter_kinds[i] &= ~removed;
      const bool gone = m_filter_kinds[i] == 0;
      if (gone) {
        m_filters.erase(m_filters.begin() + static_cast<std::ptrdiff_t>(i));
        m_filter_kinds.erase(m_filter_kinds.begin() + static_cast<std::ptrdiff_t>(i));
      }
      journal({{"event", "filter_removed"}, {"uri", filter}, {"context", static_cast<int>(context)}, {"gone", gone}});
      return S_OK;
    }
    return E_INVALIDARG;
  }

  void raise_request(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, RequestDone done) {
    auto args = make<RequestArgs>(request, context, std::move(done));
    for (auto handlers = m_requested; auto& handler : handlers) handler->Invoke(this, args.get());
    args->handlers_returned();
  }

  void start_navigation(std::wstring uri) {
    const UINT64 id = ++m_navigation_id;
    Ref<WebView> self(this);
    later([self, uri, id] { self->run_navigation(uri, id, FALSE); });
  }

  void run_navigation(const std::wstring& uri, UINT64 id, BOOL redirected) {
    if (m_closed) return;
    auto starting = make<NavigationStartingArgs>(uri, id, redirected);
    for (auto handlers = m_starting; auto& handler : handlers) handler->Invoke(this, starting.get());
    journal({{"event", "navigation_starting"}, {"uri", utf8(uri.c_str())}, {"cancelled", starting->cancel == TRUE},
             {"redirected", redirected == TRUE}});
    if (starting->cancel) {
      complete_navigation(id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
      return;
    }
    const std::string address = utf8(uri.c_str());
    Ref<WebView> self(this);
    if (!m_requested.empty() && runtime_rules::raises(m_filters, address, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)) {
      raise_request(make<Request>(L"GET", uri, Headers{}, std::string()), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                    [self, uri, id, address](Response* response) {
                      nlohmann::json entry{{"event", "document"}, {"uri", address}, {"status", nullptr}};
                      if (response) {
                        entry["status"] = response->status;
                        entry["headers"] = utf8(response->headers.c_str());
                        entry["body"] = response->body();
                      }
                      journal(entry);
                      // No answer from the host: the network has it, and no server answers here.
                      self->commit(uri, id, response ? response->status : 0);
                    });
      return;
    }
    // The alert server answers with its redirect, where the test's mode gives one.
    const nlohmann::json redirects = mode().value("redirects", nlohmann::json::object());
    if (const auto to = redirects.find(address); to != redirects.end() && to->is_string()) {
      run_navigation(wide(to->get<std::string>()), id, TRUE);
      return;
    }
    // The alert server and the empty document need no host: the stand-in serves them as loaded.
    commit(uri, id, address == "about:blank" ? 0 : 200);
  }

  void commit(const std::wstring& uri, UINT64 id, int status) {
    if (m_closed) return;
    if (status == 0 && uri != L"about:blank") {
      complete_navigation(id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0);
      return;
    }
    m_source = uri;
    auto loading = make<ContentLoadingArgs>(id);
    for (auto handlers = m_content_loading; auto& handler : handlers) handler->Invoke(this, loading.get());
    const BOOL success = status < 400 ? TRUE : FALSE;
    complete_navigation(id, success, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status);
  }

  void complete_navigation(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
    journal({{"event", "navigation_completed"}, {"uri", utf8(m_source.c_str())}, {"success", success == TRUE},
             {"http_status", http_status}});
    auto completed = make<NavigationCompletedArgs>(success, status, http_status, id);
    for (auto handlers = m_completed; auto& handler : handlers) handler->Invoke(this, completed.get());
  }

  Ref<Settings> m_settings;
  std::wstring m_source = L"about:blank";
  std::vector<std::wstring> m_scripts;
  std::vector<runtime_rules::Filter> m_filters;
  // The source kinds each filter was added for, as a mask, in the same order.
  std::vector<unsigned> m_filter_kinds;
  Handlers<ICoreWebView2NavigationStartingEventHandler> m_starting;
  Handlers<ICoreWebView2ContentLoadingEventHandler> m_content_loading;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> m_completed;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> m_requested;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> m_close_requested;
  Handlers<ICoreWebView2FrameCreatedEventHandler> m_frame_created;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_messages;
  std::vector<Ref<Frame>> m_frames;
  std::vector<std::function<void()>> m_held;
  UINT64 m_navigation_id = 0;
  bool m_closed = false;
};

class Controller final : public Object<ICoreWebView2Controller4Stub> {
 public:
  explicit Controller(HWND parent)
      : Object({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2, IID_ICoreWebView2Controller3,
                IID_ICoreWebView2Controller4}),
        m_parent(parent),
        m_webview(make<WebView>()) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (m_closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    m_webview->AddRef();
    *out = m_webview.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    *out = m_parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    *out = m_bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    m_bounds = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    journal({{"event", "controller_close"}});
    m_closed = true;
    m_webview->close();
    return S_OK;
  }

 private:
  HWND m_parent;
  RECT m_bounds{};
  Ref<WebView> m_webview;
  bool m_closed = false;
};

class ControllerOptions final : public Object<ICoreWebView2ControllerOptionsStub> {
 public:
  ControllerOptions() : Object({IID_ICoreWebView2ControllerOptions}) {}
};

class Environment final : public Object<ICoreWebView2Environment10Stub> {
 public:
  Environment()
      : Object({IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2, IID_ICoreWebView2Environment3,
                IID_ICoreWebView2Environment4, IID_ICoreWebView2Environment5, IID_ICoreWebView2Environment6,
                IID_ICoreWebView2Environment7, IID_ICoreWebView2Environment8, IID_ICoreWebView2Environment9,
                IID_ICoreWebView2Environment10}) {}

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override { return co_copy(kBrowserVersion, out); }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create_controller(parent, handler);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    *out = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions*, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create_controller(parent, handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }

 private:
  HRESULT create_controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    journal({{"event", "controller"}});
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    later([done, parent] {
      auto controller = make<Controller>(parent);
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
};

// The test's word: a request the page makes now.
LRESULT CALLBACK control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data->dwData == kScriptResultTag && data->lpData) {
      g_script_result = wide(std::string(static_cast<const char*>(data->lpData), data->cbData));
      journal({{"event", "script_result"}, {"result", utf8(g_script_result.c_str())}});
      return TRUE;
    }
    if (data->dwData == kPageCloseTag) {
      later([] {
        if (g_page) g_page->page_close();
      });
      return TRUE;
    }
    if (data->dwData != kPageRequestTag || !data->lpData) return FALSE;
    const auto request = nlohmann::json::parse(std::string(static_cast<const char*>(data->lpData), data->cbData), nullptr, false);
    if (request.is_discarded()) return FALSE;
    later([request] {
      if (g_page && request.contains("frame")) {
        const nlohmann::json frame = request["frame"];
        g_page->add_frame(wide(frame.value("name", "")), wide(frame.value("uri", "")));
        return;
      }
      if (g_page && request.contains("message")) {
        const std::wstring text = wide(request.value("message", ""));
        const std::wstring from = wide(request.value("from", ""));
        g_page->post_message(text, request.contains("from") ? &from : nullptr);
        return;
      }
      if (g_page && request.value("release_held", false)) {
        g_page->release_held();
        return;
      }
      if (!g_page) {
        journal({{"event", "request"}, {"uri", request.value("uri", "")}, {"raised", false}, {"no_page", true}});
        return;
      }
      Headers headers;
      const nlohmann::json given = request.value("headers", nlohmann::json::object());
      for (const auto& [name, value] : given.items()) {
        if (value.is_string()) headers.emplace_back(wide(name), wide(value.get<std::string>()));
      }
      g_page->page_request(wide(request.value("method", "POST")), wide(request.value("uri", "")), std::move(headers),
                           request.value("body", ""), request.value("local_network_access", std::string()) == "refused",
                           request.value("held", false));
    });
    return TRUE;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void open_control_window() {
  static const HWND window = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = control_proc;
    window_class.hInstance = this_module();
    window_class.lpszClassName = kControlClass;
    RegisterClassExW(&window_class);
    return CreateWindowExW(WS_EX_TOOLWINDOW, kControlClass, L"stand-in runtime", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           this_module(), nullptr);
  }();
  (void)window;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  return co_copy(kBrowserVersion, version);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  nlohmann::json entry{{"event", "environment"}, {"user_data_folder", utf8(user_data_folder)}};
  // "When creating a WebView2Environment the following environment variables are verified." (the
  // WEBVIEW2_ ones): the names present now are what a real loader would have taken.
  entry["webview2_variables"] = nlohmann::json::array();
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (const wchar_t* item = block; *item; item += wcslen(item) + 1) {
      const std::wstring text(item);
      if (text.size() > 9 && CompareStringOrdinal(text.c_str(), 9, L"WEBVIEW2_", 9, TRUE) == CSTR_EQUAL) {
        entry["webview2_variables"].push_back(utf8(text.substr(0, text.find(L'=')).c_str()));
      }
    }
    FreeEnvironmentStringsW(block);
  }
  LPWSTR arguments = nullptr;
  if (options && SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments))) {
    entry["arguments"] = utf8(arguments);
    CoTaskMemFree(arguments);
  }
  // Creations the runtime takes and never completes; their handlers are kept, as a runtime keeps them.
  static int environments = 0;
  static std::vector<Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>> hung;
  const int number = ++environments;
  const nlohmann::json behaviour = mode();
  const bool hangs = number <= behaviour.value("hung_environments", 0);
  const bool fails = !hangs && number <= behaviour.value("failing_environments", 0);
  entry["hung"] = hangs;
  entry["failed"] = fails;
  journal(entry);
  open_control_window();
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  if (hangs) {
    hung.push_back(done);
    return S_OK;
  }
  if (fails) {
    // A runtime that cannot start has no environment to hand over.
    later([done] { done->Invoke(E_FAIL, nullptr); });
    return S_OK;
  }
  later([done] {
    auto environment = make<Environment>();
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

}  // extern "C"
