// The WebView2 host's logic against doubles of the SDK's own interfaces: the creation sequence,
// what it skips on an older runtime, how a failing call ends it, and how requests, navigations and
// messages reach the shell's shared code. Runs under Wine, which has real windows but no runtime.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "doubles.hpp"
#include "drop_target.hpp"
#include "host.hpp"
#include "navigation.hpp"
#include "runtime_rules.hpp"
#include "vigilo/config.hpp"
#include "window.hpp"
#include "zarn/asset_scheme.hpp"
#include "zarn/command_bridge.hpp"
#include "zarn/http.hpp"
#include "zarn/monitor_watch.hpp"
#include "zarn/server_watch.hpp"
#include "zarn/utf16.hpp"

// The system's network-change notices, bound here instead of to iphlpapi: NotifyIpInterfaceChange
// "registers to be notified for changes to all IP interfaces, IPv4 interfaces, or IPv6 interfaces on
// a local computer", and the system calls the callback on a thread of its own with the caller's
// context; CancelMibChangeNotify2 "deregisters for change notifications".
namespace network_notices {
PIPINTERFACE_CHANGE_CALLBACK callback = nullptr;
PVOID context = nullptr;

NETIO_STATUS WINAPI notify(ADDRESS_FAMILY, PIPINTERFACE_CHANGE_CALLBACK given, PVOID given_context, BOOLEAN,
                           HANDLE* handle) {
  callback = given;
  context = given_context;
  *handle = reinterpret_cast<HANDLE>(&callback);
  return NO_ERROR;
}

NETIO_STATUS WINAPI cancel(HANDLE handle) {
  if (handle != reinterpret_cast<HANDLE>(&callback)) return ERROR_INVALID_HANDLE;
  callback = nullptr;
  context = nullptr;
  return NO_ERROR;
}

// A change reported the way the system reports it.
void report_change() {
  std::thread([] {
    if (callback) callback(context, nullptr, MibParameterNotification);
  }).join();
}
}  // namespace network_notices

// The SDK declares both without dllimport: the host calls them by name, and these definitions are found
// before the import library's.
extern "C" NETIO_STATUS WINAPI NotifyIpInterfaceChange(ADDRESS_FAMILY family, PIPINTERFACE_CHANGE_CALLBACK callback,
                                                       PVOID context, BOOLEAN initial, HANDLE* handle) {
  return network_notices::notify(family, callback, context, initial, handle);
}
extern "C" NETIO_STATUS WINAPI CancelMibChangeNotify2(HANDLE handle) { return network_notices::cancel(handle); }

namespace {

using browser_host::BrowserSettings;
using browser_host::Navigation;
using browser_host::Toggle;
using browser_host::webview2::ComPtr;
using browser_host::webview2::hresult_text;
using doubles::CallLog;

constexpr const char* kStart = "https://alerts.corlith.example/ha";

HWND make_parent() {
  static const ATOM registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"HostTestParent";
    return RegisterClassExW(&window_class);
  }();
  (void)registered;
  return CreateWindowExW(0, L"HostTestParent", L"host test", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

std::string option_text(ICoreWebView2EnvironmentOptions* options,
                        HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR text = nullptr;
  EXPECT_EQ((options->*get)(&text), S_OK);
  std::string out = doubles::narrow(text);
  CoTaskMemFree(text);
  return out;
}

class Host : public ::testing::Test {
 public:
  void SetUp() override {
    parent = make_parent();
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override {
    browser.reset();
    DestroyWindow(parent);
    pump();
    // Every reference the host took to a WebView2 object, it gave back.
    EXPECT_EQ(webview.foreign_refs(), 0);
    EXPECT_EQ(webview.settings.foreign_refs(), 0);
    EXPECT_EQ(controller.foreign_refs(), 0);
    EXPECT_EQ(environment.foreign_refs(), 0);
    EXPECT_EQ(environment.options.foreign_refs(), 0);
  }

  BrowserSettings settings() {
    BrowserSettings record;
    record.url = kStart;
    record.data_folder_name = "org.corlith.vigilo";
    record.initialization_scripts = {"script one", "script two"};
    record.schemes.push_back({"zarn", [this](zarn::HttpRequest request, browser_host::SchemeResponder respond) {
                                requests.push_back(request);
                                respond(zarn::serve_asset(*context.assets, request));
                              },
                              browser_host::SchemeNavigation::HostOnly, browser_host::RequestBody::Ignored, nullptr});
    record.schemes.push_back(
        {"ipc",
         [this](zarn::HttpRequest request, browser_host::SchemeResponder respond) {
           requests.push_back(request);
           zarn::InvokeDispatch dispatch = [this](zarn::InvokeMessage message, zarn::InvokeResolver resolver) {
             invoked.push_back(message.command + " " + message.window_label + " " + std::get<nlohmann::json>(message.body).dump());
             resolver.resolve();
           };
           zarn::route_bridge_request(request, "main", "main", *context.authority, dispatch, std::move(respond));
         },
         browser_host::SchemeNavigation::Refused, browser_host::RequestBody::Read,
         [this](const zarn::HttpRequest& request) {
           return zarn::screen_bridge_request(request, "main", "main", *context.authority);
         }});
    record.callbacks.navigation = [this](std::string_view url) {
      navigations.emplace_back(url);
      return vigilo::targets_client_page_file(url) ? Navigation::Cancel : Navigation::Allow;
    };
    record.callbacks.message = [this](std::string_view source, std::string_view text) {
      messages.push_back(std::string(source) + " " + std::string(text));
    };
    record.callbacks.closed = [this] { closed = true; };
    return record;
  }

  zarn::Result<std::unique_ptr<browser_host::Browser>> create(
      BrowserSettings record, std::chrono::milliseconds limit = browser_host::webview2::kCreationLimit) {
    return browser_host::webview2::create_browser(
        parent, std::move(record), L"C:\\profile\\org.corlith.vigilo",
        [this](const std::wstring& folder, ICoreWebView2EnvironmentOptions* options,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
          data_folder = folder;
          ++environments_asked;
          arguments = option_text(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
          target_version = option_text(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
          language = option_text(options, &ICoreWebView2EnvironmentOptions::get_Language);
          if (FAILED(factory_result)) return factory_result;
          if (hold_environment) {
            held_environment = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::ref(done);
            return S_OK;
          }
          done->Invoke(environment_outcome, deliver_environment ? &environment : nullptr);
          return S_OK;
        },
        limit, display_wake_after);
  }

  void create_ok(BrowserSettings record) {
    auto created = create(std::move(record));
    ASSERT_TRUE(created) << created.error().message;
    browser = std::move(created.value());
  }

  bool logged(const std::string& call) const { return std::find(log.begin(), log.end(), call) != log.end(); }

  zarn::Context context = [] {
    auto built = vigilo::generate_context(
        vigilo::packaged_assets(),
        {browser_host::host_scheme_origin(zarn::kAssetScheme), browser_host::host_scheme_origin(zarn::kBridgeScheme)});
    if (!built) throw std::runtime_error(built.error().message);
    return std::move(built.value());
  }();
  CallLog log;
  doubles::WebView webview{log};
  doubles::Controller controller{log, webview};
  doubles::Environment environment{log, controller};
  HWND parent = nullptr;
  std::unique_ptr<browser_host::Browser> browser;

  std::chrono::milliseconds display_wake_after = browser_host::webview2::kDisplayWakeAfter;
  HRESULT factory_result = S_OK;
  int environments_asked = 0;
  HRESULT environment_outcome = S_OK;
  bool deliver_environment = true;
  // The environment's creation is taken and never completes; its handler is kept here.
  bool hold_environment = false;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held_environment;
  std::wstring data_folder;
  std::string arguments, target_version, language;
  std::vector<zarn::HttpRequest> requests;
  std::vector<std::string> invoked, navigations, messages;
  bool closed = false;
};

std::string client_size(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return std::to_string(client.right) + "x" + std::to_string(client.bottom);
}

TEST_F(Host, CreatesTheBrowserInTheFixedOrder) {
  create_ok(settings());
  const CallLog expected = {
      "environment.CreateCoreWebView2ControllerOptions",
      "options.put_IsInPrivateModeEnabled 0",
      "environment.CreateCoreWebView2ControllerWithOptions",
      "controller.put_Bounds " + client_size(parent),
      "settings.put_IsStatusBarEnabled 0",
      "settings.put_AreDefaultContextMenusEnabled 1",
      "settings.put_IsZoomControlEnabled 0",
      "settings.put_AreDevToolsEnabled 1",
      "settings.put_IsScriptEnabled 1",
      "settings.put_IsGeneralAutofillEnabled 1",
      "settings.put_IsPinchZoomEnabled 0",
      "settings.put_IsSwipeNavigationEnabled 0",
      "settings.put_IsNonClientRegionSupportEnabled 1",
      "webview.add_WindowCloseRequested",
      "webview.add_DocumentTitleChanged",
      "webview.add_ContentLoading",
      "webview.add_NavigationCompleted",
      "webview.add_NavigationStarting",
      "webview.add_NewWindowRequested",
      "webview.AddScriptToExecuteOnDocumentCreated " + browser_host::webview2::page_channel_script(),
      "webview.add_WebMessageReceived",
      "webview.add_FrameCreated",
      "webview.AddWebResourceRequestedFilterWithRequestSourceKinds http://zarn.localhost/* 0 0xFFFFFFFF",
      "webview.AddWebResourceRequestedFilterWithRequestSourceKinds http://ipc.localhost/* 0 0xFFFFFFFF",
      "webview.add_WebResourceRequested",
      "webview.AddScriptToExecuteOnDocumentCreated script one",
      "webview.AddScriptToExecuteOnDocumentCreated script two",
      "webview.add_ProcessFailed",
      std::string("webview.Navigate ") + kStart,
      "controller.put_IsVisible 1",
      "controller.MoveFocus 0",
  };
  EXPECT_EQ(log, expected);

  EXPECT_EQ(data_folder, L"C:\\profile\\org.corlith.vigilo");
  // One --disable-features list: the runtime keeps only the last occurrence of a switch. Hidden to the
  // tray or covered, the page keeps its pace.
  EXPECT_EQ(arguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling,"
            "CalculateNativeWinOcclusion --disable-background-timer-throttling --disable-renderer-backgrounding "
            "--disable-backgrounding-occluded-windows --autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(target_version, "143.0.3650.58");
  EXPECT_FALSE(language.empty());

  // The container is a child of the main window filling its client area, of its own class.
  HWND container = browser->container();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(GetParent(container), parent);
  wchar_t class_name[32] = {};
  GetClassNameW(container, class_name, 32);
  EXPECT_STREQ(class_name, L"ZARN_WEBVIEW");
  EXPECT_TRUE(GetWindowLongW(container, GWL_STYLE) & WS_CLIPCHILDREN);

  log.clear();
  browser.reset();
  EXPECT_EQ(log, CallLog{"controller.Close"});
  EXPECT_FALSE(IsWindow(container));
}

TEST_F(Host, PageChannelObjectIsFrozenAndPostsToTheHost) {
  const std::string script = browser_host::webview2::page_channel_script();
  EXPECT_EQ(script,
            "Object.defineProperty(window, '__zarn_ipc', { value: Object.freeze({ postMessage: function (message) { "
            "window.chrome.webview.postMessage(message); } }) });");
}

// Each newer interface the runtime may lack, and what the host does instead.
struct Older {
  const char* name;
  std::function<void(doubles::WebView&, doubles::Environment&)> withhold;
  std::vector<std::string> absent;
  std::vector<std::string> present;
};

class OlderRuntime : public Host, public ::testing::WithParamInterface<Older> {};

TEST_P(OlderRuntime, SkipsWhatItLacks) {
  GetParam().withhold(webview, environment);
  auto record = settings();
  record.callbacks.drag = [](const browser_host::DragNotice&) {};
  create_ok(std::move(record));
  for (const auto& call : GetParam().absent) EXPECT_FALSE(logged(call)) << call;
  for (const auto& call : GetParam().present) EXPECT_TRUE(logged(call)) << call;
  EXPECT_TRUE(logged(std::string("webview.Navigate ") + kStart));
}

INSTANTIATE_TEST_SUITE_P(
    Host, OlderRuntime,
    ::testing::Values(
        Older{"Settings4", [](auto& w, auto&) { w.settings.forbid(IID_ICoreWebView2Settings4); },
              {"settings.put_IsGeneralAutofillEnabled 1"}, {"settings.put_IsPinchZoomEnabled 0"}},
        Older{"Settings5", [](auto& w, auto&) { w.settings.forbid(IID_ICoreWebView2Settings5); },
              {"settings.put_IsPinchZoomEnabled 0"}, {"settings.put_IsSwipeNavigationEnabled 0"}},
        Older{"Settings6", [](auto& w, auto&) { w.settings.forbid(IID_ICoreWebView2Settings6); },
              {"settings.put_IsSwipeNavigationEnabled 0"}, {"settings.put_IsNonClientRegionSupportEnabled 1"}},
        Older{"Settings9", [](auto& w, auto&) { w.settings.forbid(IID_ICoreWebView2Settings9); },
              {"settings.put_IsNonClientRegionSupportEnabled 1"}, {"settings.put_IsSwipeNavigationEnabled 0"}},
        Older{"Environment10", [](auto&, auto& e) { e.forbid(IID_ICoreWebView2Environment10); },
              {"environment.CreateCoreWebView2ControllerOptions", "environment.CreateCoreWebView2ControllerWithOptions"},
              {"environment.CreateCoreWebView2Controller"}},
        Older{"WebView22", [](auto& w, auto&) { w.forbid(IID_ICoreWebView2_22); },
              {"webview.AddWebResourceRequestedFilterWithRequestSourceKinds http://zarn.localhost/* 0 0xFFFFFFFF"},
              {"webview.AddWebResourceRequestedFilter http://zarn.localhost/* 0", "webview.AddWebResourceRequestedFilter http://ipc.localhost/* 0"}},
        Older{"NoneWithheld", [](auto&, auto&) {}, {}, {"controller.put_AllowExternalDrop 0"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Host, WithholdingController4SkipsTheDropSetting) {
  controller.forbid(IID_ICoreWebView2Controller4);
  auto record = settings();
  record.callbacks.drag = [](const browser_host::DragNotice&) {};
  create_ok(std::move(record));
  EXPECT_FALSE(logged("controller.put_AllowExternalDrop 0"));
}

// A call that fails during creation ends it with that call's HRESULT, and everything obtained so
// far is given back (checked in TearDown).
struct FailingCall {
  const char* name;
  std::function<void(Host&)> arrange;
  HRESULT code;
};

class FailingCreation : public Host, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(FailingCreation, EndsWithTheHresultAndReleases) {
  GetParam().arrange(*this);
  auto created = create(settings());
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message.find(hresult_text(GetParam().code)), std::string::npos) << created.error().message;
  // No container is left in the main window, and no subclass on it touches the controller.
  EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
  const std::size_t before = log.size();
  SendMessageW(parent, WM_SIZE, SIZE_RESTORED, 0);
  EXPECT_EQ(log.size(), before);
}

template <class Double>
void fail(Double& target, const char* call, HRESULT code = E_ACCESSDENIED) {
  target.fail_at = call;
  target.fail_with = code;
}

INSTANTIATE_TEST_SUITE_P(
    Host, FailingCreation,
    ::testing::Values(
        FailingCall{"EnvironmentCall", [](Host& h) { h.factory_result = E_OUTOFMEMORY; }, E_OUTOFMEMORY},
        FailingCall{"EnvironmentCompletion", [](Host& h) { h.environment_outcome = E_ABORT; }, E_ABORT},
        FailingCall{"EnvironmentMissing", [](Host& h) { h.deliver_environment = false; }, E_POINTER},
        FailingCall{"ControllerOptions", [](Host& h) { fail(h.environment, "CreateCoreWebView2ControllerOptions"); },
                    E_ACCESSDENIED},
        FailingCall{"PrivateMode", [](Host& h) { fail(h.environment.options, "put_IsInPrivateModeEnabled"); },
                    E_ACCESSDENIED},
        FailingCall{"ControllerCall", [](Host& h) { fail(h.environment, "CreateCoreWebView2ControllerWithOptions"); },
                    E_ACCESSDENIED},
        FailingCall{"ControllerCompletion",
                    [](Host& h) { h.environment.controller_outcome = HRESULT_FROM_WIN32(ERROR_INVALID_STATE); },
                    HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
        FailingCall{"ControllerMissing", [](Host& h) { h.environment.deliver_controller = false; }, E_POINTER},
        FailingCall{"Bounds", [](Host& h) { fail(h.controller, "put_Bounds"); }, E_ACCESSDENIED},
        FailingCall{"StatusBar", [](Host& h) { fail(h.webview.settings, "put_IsStatusBarEnabled"); },
                    E_ACCESSDENIED},
        FailingCall{"OfferedNewerSetting", [](Host& h) { fail(h.webview.settings, "put_IsSwipeNavigationEnabled"); },
                    E_ACCESSDENIED},
        FailingCall{"EventRegistration", [](Host& h) { fail(h.webview, "add_NavigationStarting"); },
                    E_ACCESSDENIED},
        FailingCall{"ScriptCall", [](Host& h) { fail(h.webview, "AddScriptToExecuteOnDocumentCreated"); },
                    E_ACCESSDENIED},
        FailingCall{"ScriptCompletion", [](Host& h) { h.webview.script_outcome = E_INVALIDARG; }, E_INVALIDARG},
        FailingCall{"Filter", [](Host& h) { fail(h.webview, "AddWebResourceRequestedFilterWithRequestSourceKinds"); },
                    E_ACCESSDENIED},
        FailingCall{"Navigate", [](Host& h) { fail(h.webview, "Navigate"); }, E_ACCESSDENIED},
        FailingCall{"Visible", [](Host& h) { fail(h.controller, "put_IsVisible"); }, E_ACCESSDENIED}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Host, QuitWhileWaitingEndsCreationAndLeavesTheQuitForTheLoop) {
  webview.complete_scripts = false;
  PostQuitMessage(7);
  auto created = create(settings());
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message.find(hresult_text(HRESULT_FROM_WIN32(ERROR_CANCELLED))), std::string::npos);
  MSG message{};
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 7u);
  // The runtime may still complete the abandoned step later; that must touch nothing that is gone.
  ASSERT_EQ(webview.pending_scripts.size(), 1u);
  EXPECT_EQ(webview.pending_scripts[0]->Invoke(S_OK, L"late"), S_OK);
  webview.pending_scripts.clear();
}

// Host-scheme requests go to the shell's own routers: the command bridge with its origin check, and
// the packaged files.
struct SchemeRequest {
  const char* name;
  std::wstring method;
  std::wstring uri;
  std::vector<std::pair<std::wstring, std::wstring>> headers;
  std::string body;
  std::string routed_url;  // empty: the request never reaches a router
  int status;
  std::string invoked;  // the command that ran, if any
};

class Requests : public Host, public ::testing::WithParamInterface<SchemeRequest> {};

TEST_P(Requests, AreRoutedAndAnswered) {
  const SchemeRequest& p = GetParam();
  create_ok(settings());
  ASSERT_TRUE(webview.resource_requested);
  doubles::Request request(log, p.method, p.uri, p.headers, p.body);
  doubles::ResourceRequestedArgs args(log, request);
  EXPECT_EQ(webview.resource_requested->Invoke(&webview, &args), S_OK);

  if (p.routed_url.empty()) {
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(logged("args.GetDeferral"));
    // A request refused on its method, address or origin never has its body read.
    EXPECT_FALSE(logged("request.get_Content"));
  } else {
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, p.routed_url);
    EXPECT_EQ(requests[0].method, doubles::narrow(p.method.c_str()));
    EXPECT_EQ(std::string(requests[0].body.begin(), requests[0].body.end()), p.body);
    EXPECT_TRUE(logged("deferral.Complete"));
  }
  ASSERT_NE(args.response, nullptr);
  auto* response = static_cast<doubles::Response*>(args.response);
  EXPECT_EQ(response->status, p.status) << response->body;
  if (p.status == 400 && p.routed_url.empty()) {
    EXPECT_EQ(response->reason, "Bad Request");
  }
  EXPECT_EQ(invoked, p.invoked.empty() ? std::vector<std::string>{} : std::vector<std::string>{p.invoked});
  browser.reset();
  EXPECT_EQ(request.foreign_refs(), 0);
  EXPECT_EQ(request.headers_foreign_refs(), 0);
  EXPECT_EQ(args.foreign_refs(), 0);
  EXPECT_EQ(args.deferral.foreign_refs(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Host, Requests,
    ::testing::Values(
        SchemeRequest{"BridgeFromTheAlertServer", L"POST", L"http://ipc.localhost/alert_detected",
                      {{L"Origin", L"https://alerts.corlith.example"}, {L"Content-Type", L"application/json"}},
                      R"({"name":"Fire drill"})", "ipc://localhost/alert_detected", 200,
                      R"(alert_detected main {"name":"Fire drill"})"},
        SchemeRequest{"BridgeFromAnotherOrigin", L"POST", L"http://ipc.localhost/alert_detected",
                      {{L"Origin", L"https://evil.example"}}, R"({"name":"x"})", "", 400, ""},
        SchemeRequest{"BridgeWithoutOrigin", L"POST", L"http://ipc.localhost/alert_detected", {}, R"({"name":"x"})",
                      "", 400, ""},
        SchemeRequest{"PackagedEntryPage", L"GET", L"http://zarn.localhost/index.html", {}, "",
                      "zarn://localhost/index.html", 200, ""},
        SchemeRequest{"HeaderNameNotAToken", L"POST", L"http://ipc.localhost/alert_detected",
                      {{L"Bad Name", L"x"}}, "", "", 400, ""},
        SchemeRequest{"HeaderValueWithLineBreak", L"POST", L"http://ipc.localhost/alert_detected",
                      {{L"Origin", L"https://alerts.corlith.example\r\nX-Evil: 1"}}, "", "", 400, ""},
        SchemeRequest{"MethodNotText", std::wstring(L"PO\xD800T"), L"http://ipc.localhost/alert_detected", {}, "", "",
                      400, ""},
        SchemeRequest{"NoSchemeOfOurs", L"GET", L"http://example.com/", {}, "", "", 400, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// The runtime's rule for raising WebResourceRequested, as WebView2.idl states it (runtime_rules.hpp);
// the first rows are the IDL's own table.
struct RuleCase {
  const char* filter;
  const char* uri;
  bool raised;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT filter_context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
};

TEST(RuntimeRules, RaiseWebResourceRequestedAsDocumented) {
  const RuleCase cases[] = {
      {"*", "https://contoso.com/a/b/c", true},
      {"*://contoso.com/*", "https://contoso.com/a/b/c", true},
      {"*://contoso.com/*", "https://example.com/?https://contoso.com/", true},
      {"example", "https://contoso.com/example", false},
      {"*example", "https://contoso.com/example", true},
      {"*example", "https://contoso.com/path/?example", true},
      {"*example", "https://contoso.com/path/?query#example", false},
      {"*example", "https://example", false},
      {"*example/", "https://example", true},
      {"", "https://contoso.com/", false},
      {"https://contoso.com/?", "https://contoso.com/a", true},
      {"https://contoso.com/?", "https://contoso.com/", false},
      {"https://contoso.com/\\*", "https://contoso.com/*", true},
      {"https://contoso.com/\\*", "https://contoso.com/a", false},
      {"http://ipc.localhost/*", "HTTP://IPC.localhost/alert_detected", true},
      {"http://ipc.localhost/*", "http://ipc.localhost:80/alert_detected", true},
      {"http://ipc.localhost/*", "http://ipc.localhost:8080/alert_detected", false},
      {"file:///*", "file:///C:/alerts/page.html", true},
      // Only file, http and https, and registered custom schemes, of which the host has none.
      {"*", "ipc://localhost/alert_detected", false},
      {"ipc://localhost/*", "ipc://localhost/alert_detected", false},
      {"*", "zarn://localhost/index.html", false},
      {"*", "data:text/html,x", false},
      // The filter's resource context must match the request's.
      {"*", "https://contoso.com/", false, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
  };
  for (const RuleCase& c : cases) {
    EXPECT_EQ(runtime_rules::raises({{c.filter, c.filter_context}}, c.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH),
              c.raised)
        << c.filter << " / " << c.uri;
  }
  EXPECT_FALSE(runtime_rules::raises({}, "https://contoso.com/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH));
}

// What a page's request reaches the host at all, with the filters the host added: the runtime decides,
// not the host.
struct PageRequest {
  const char* name;
  std::wstring uri;
  bool reaches_the_host;
};

class PageRequests : public Host, public ::testing::WithParamInterface<PageRequest> {};

TEST_P(PageRequests, ReachTheHostOnlyWhereTheRuntimeRaisesThem) {
  create_ok(settings());
  doubles::Request request(log, L"POST", GetParam().uri,
                           {{L"Origin", L"https://alerts.corlith.example"}, {L"Content-Type", L"application/json"}},
                           R"({"name":"Fire drill"})");
  doubles::ResourceRequestedArgs args(log, request);
  EXPECT_EQ(webview.page_request(args), GetParam().reaches_the_host);
  EXPECT_EQ(args.response != nullptr, GetParam().reaches_the_host);
  browser.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Host, PageRequests,
    ::testing::Values(PageRequest{"Bridge", L"http://ipc.localhost/alert_detected", true},
                      PageRequest{"BridgeInItsOwnScheme", L"ipc://localhost/alert_detected", false},
                      PageRequest{"OwnPage", L"http://zarn.localhost/index.html", true},
                      PageRequest{"ARealSiteOfThatName", L"http://zarn.example.org/index.html", false},
                      PageRequest{"ALongerHost", L"http://ipc.localhost.example/alert_detected", false},
                      PageRequest{"AnotherPort", L"http://ipc.localhost:8080/alert_detected", false},
                      PageRequest{"Https", L"https://ipc.localhost/alert_detected", false},
                      PageRequest{"TheAlertServer", L"https://alerts.corlith.example/ha", false}),
    [](const auto& test) { return std::string(test.param.name); });

// The bridge script the program installs calls the form the host intercepts.
TEST_F(Host, TheBridgeScriptCallsWhatTheRuntimeHandsTheHost) {
  create_ok(settings());
  const std::string& core = context.global_scripts.at(0);
  const std::string marker = "var base = \"";
  const auto start = core.find(marker);
  ASSERT_NE(start, std::string::npos);
  const auto end = core.find('"', start + marker.size());
  const std::string bridge = core.substr(start + marker.size(), end - start - marker.size()) + "/alert_detected";
  doubles::Request request(log, L"POST", std::wstring(bridge.begin(), bridge.end()),
                           {{L"Origin", L"https://alerts.corlith.example"}, {L"Content-Type", L"application/json"}},
                           R"({"name":"Fire drill"})");
  doubles::ResourceRequestedArgs args(log, request);
  ASSERT_TRUE(webview.page_request(args)) << bridge;
  ASSERT_NE(args.response, nullptr);
  EXPECT_EQ(static_cast<doubles::Response*>(args.response)->status, 200);
  EXPECT_EQ(invoked, std::vector<std::string>{R"(alert_detected main {"name":"Fire drill"})"});
  browser.reset();
}

TEST_F(Host, LateAnswerFromAnotherThreadArrivesThroughTheTaskMessage) {
  auto record = settings();
  std::thread worker;
  record.schemes[0].handler = [&worker](zarn::HttpRequest, browser_host::SchemeResponder respond) {
    worker = std::thread([respond] { respond(zarn::HttpResponse{204, "No Content", {{"X-Late", "yes"}}, {}}); });
  };
  create_ok(std::move(record));
  doubles::Request request(log, L"GET", L"http://zarn.localhost/late", {}, "");
  doubles::ResourceRequestedArgs args(log, request);
  EXPECT_EQ(webview.resource_requested->Invoke(&webview, &args), S_OK);
  worker.join();
  EXPECT_EQ(args.response, nullptr);
  pump();
  ASSERT_NE(args.response, nullptr);
  auto* response = static_cast<doubles::Response*>(args.response);
  EXPECT_EQ(response->status, 204);
  EXPECT_EQ(response->headers, "X-Late: yes\r\n");
  EXPECT_TRUE(logged("deferral.Complete"));
  // The worker only ever held a key: the event arguments, the request and the deferral were never
  // touched on its thread.
  EXPECT_EQ(args.calls_off_its_thread(), 0);
  EXPECT_EQ(args.deferral.calls_off_its_thread(), 0);
  EXPECT_EQ(request.calls_off_its_thread(), 0);
  browser.reset();
  EXPECT_EQ(args.deferral.foreign_refs(), 0);
}

// A request of ours completed without a response would go on to the network, where on *.localhost
// whatever listens could answer on the application's own origin: every failure is a 500 instead, and
// a request that cannot be given even that is held back.
struct FailedAnswer {
  const char* name;
  std::wstring uri;
  std::vector<int> unmakeable;
  bool late;            // the handler answers only after the browser is gone
  int status;           // 0: no response at all
  bool completed;
};

class FailedAnswers : public Host, public ::testing::WithParamInterface<FailedAnswer> {};

TEST_P(FailedAnswers, NeverLetTheRequestThrough) {
  const FailedAnswer& p = GetParam();
  auto record = settings();
  browser_host::SchemeResponder kept;
  if (p.late) {
    record.schemes[0].handler = [&kept](zarn::HttpRequest, browser_host::SchemeResponder respond) { kept = respond; };
  }
  environment.unmakeable_statuses = p.unmakeable;
  create_ok(std::move(record));
  doubles::Request request(log, L"GET", p.uri, {{L"Origin", L"https://evil.example"}}, "");
  doubles::ResourceRequestedArgs args(log, request);
  EXPECT_EQ(webview.resource_requested->Invoke(&webview, &args), S_OK);
  if (p.late) {
    ASSERT_TRUE(kept);
    browser.reset();
    kept(zarn::HttpResponse{200, "OK", {}, {}});
    pump();
  }
  // The request stays answered (or held back) when its browser goes.
  browser.reset();
  if (p.status == 0) {
    EXPECT_EQ(args.response, nullptr);
  } else {
    ASSERT_NE(args.response, nullptr);
    EXPECT_EQ(static_cast<doubles::Response*>(args.response)->status, p.status);
  }
  EXPECT_EQ(logged("deferral.Complete"), p.completed);
  EXPECT_EQ(args.foreign_refs(), 0);
  EXPECT_EQ(args.deferral.foreign_refs(), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "args.put_Response"), p.status == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Host, FailedAnswers,
    ::testing::Values(
        FailedAnswer{"HandlersAnswerCannotBeMade", L"http://zarn.localhost/index.html", {200}, false, 500, true},
        // A GET on the command bridge is refused with 405.
        FailedAnswer{"RefusalCannotBeMade", L"http://ipc.localhost/alert_detected", {405}, false, 500, false},
        FailedAnswer{"BrowserGoneBeforeTheAnswer", L"http://zarn.localhost/index.html", {}, true, 500, true},
        FailedAnswer{"NothingCanBeMade", L"http://zarn.localhost/index.html", {200, 500}, false, 0, false}),
    [](const auto& test) { return std::string(test.param.name); });

struct TopLevel {
  const char* name;
  std::wstring uri;
  BOOL cancel;
  std::string seen;  // what the shell's navigation callback was given; empty: not asked
};

class Navigations : public Host, public ::testing::WithParamInterface<TopLevel> {};

TEST_P(Navigations, AskTheNavigationHook) {
  create_ok(settings());
  doubles::NavigationStartingArgs args(log, GetParam().uri);
  EXPECT_EQ(webview.navigation_starting->Invoke(&webview, &args), S_OK);
  EXPECT_EQ(args.cancel, GetParam().cancel);
  EXPECT_EQ(navigations, GetParam().seen.empty() ? std::vector<std::string>{} : std::vector<std::string>{GetParam().seen});
}

INSTANTIATE_TEST_SUITE_P(
    Host, Navigations,
    ::testing::Values(
        TopLevel{"ClientPageFile", L"https://alerts.corlith.example/PinPoint/tessaly.html", TRUE,
                 "https://alerts.corlith.example/PinPoint/tessaly.html"},
        TopLevel{"StartAddress", L"https://alerts.corlith.example/ha", FALSE, "https://alerts.corlith.example/ha"},
        // Only the host loads the application's own pages; a page never navigates there.
        TopLevel{"OwnPageInItsOwnScheme", L"http://zarn.localhost/index.html", TRUE, ""},
        TopLevel{"CommandBridge", L"http://ipc.localhost/alert_detected", TRUE, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Host, OnlyStringMessagesReachTheShell) {
  create_ok(settings());
  doubles::WebMessageArgs text(log, L"https://alerts.corlith.example/ha", L"hello");
  doubles::WebMessageArgs object(log, L"https://alerts.corlith.example/ha", std::nullopt);
  webview.message_received->Invoke(&webview, &text);
  webview.message_received->Invoke(&webview, &object);
  EXPECT_EQ(messages, std::vector<std::string>{"https://alerts.corlith.example/ha hello"});
}

// The bridge script sends a call over the page channel too when its bridge request is slow or
// refused, and names the request by the call's number; whichever road brings it first carries it
// out, and the other is answered without running it again. A request the runtime hands over without
// its Origin is refused, and the same call over the page channel, judged by the document the runtime
// reports, gets through. A frame of another site that uses the alert page's numbers makes no call of
// the alert page's.
TEST_F(Host, ACallThatComesBothWaysIsCarriedOutOnce) {
  BrowserSettings record = settings();
  record.schemes[1].page_commands = browser_host::PageCommands::Accepted;
  create_ok(std::move(record));
  auto fetch = [&](std::wstring number, bool with_origin) {
    std::vector<std::pair<std::wstring, std::wstring>> headers = {{L"Content-Type", L"application/json"},
                                                                  {L"Zarn-Call", number}};
    if (with_origin) headers.emplace_back(L"Origin", L"https://alerts.corlith.example");
    doubles::Request request(log, L"POST", L"http://ipc.localhost/alert_detected", headers, R"({"name":"Fire"})");
    doubles::ResourceRequestedArgs args(log, request);
    webview.resource_requested->Invoke(&webview, &args);
    return args.response ? static_cast<doubles::Response*>(args.response)->status : 0;
  };
  auto post = [&](const wchar_t* source, std::wstring number) {
    doubles::WebMessageArgs message(log, source, L"zarn-invoke\n" + number + L"\nalert_detected\n{\"name\":\"Fire\"}");
    webview.message_received->Invoke(&webview, &message);
  };
  const wchar_t* alert_page = L"https://alerts.corlith.example/ha";

  post(alert_page, L"41");
  EXPECT_EQ(fetch(L"41", true), 200);
  EXPECT_EQ(invoked.size(), 1u);

  EXPECT_EQ(fetch(L"42", true), 200);
  post(alert_page, L"42");
  EXPECT_EQ(invoked.size(), 2u);

  EXPECT_EQ(fetch(L"43", false), 400);
  EXPECT_EQ(invoked.size(), 2u);
  post(alert_page, L"43");
  EXPECT_EQ(invoked.size(), 3u);

  post(L"https://elsewhere.example/ad", L"44");
  EXPECT_EQ(invoked.size(), 3u);
  post(alert_page, L"44");
  EXPECT_EQ(invoked.size(), 4u);
}

TEST_F(Host, NewWindowsAreRefusedAndWindowCloseRemovesOnlyTheBrowser) {
  create_ok(settings());
  doubles::NewWindowArgs new_window(log);
  webview.new_window_requested->Invoke(&webview, &new_window);
  EXPECT_EQ(new_window.handled, TRUE);

  HWND container = browser->container();
  log.clear();
  webview.close_requested->Invoke(&webview, nullptr);
  pump();
  // The page's renderer is ended with the controller, while its window is still there.
  EXPECT_EQ(std::count(log.begin(), log.end(), "controller.Close"), 1);
  EXPECT_TRUE(controller.window_at_close);
  EXPECT_FALSE(IsWindow(container));
  EXPECT_EQ(browser->container(), nullptr);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(IsWindow(parent));
  EXPECT_FALSE(browser->eval("1"));
}

TEST_F(Host, MainWindowSubclassFollowsSizeButNotMinimize) {
  create_ok(settings());
  SetWindowPos(parent, nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(log.back(), "controller.put_Bounds " + client_size(parent));
  const std::size_t before = log.size();
  SendMessageW(parent, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(log.size(), before);
  // Minimized or hidden to the tray, the browser stays visible to the runtime: a hidden page's timers
  // are throttled to one wake-up a minute, and the page monitor polls every two seconds.
  ShowWindow(parent, SW_SHOWMINNOACTIVE);
  ShowWindow(parent, SW_HIDE);
  pump();
  EXPECT_EQ(std::count(log.begin(), log.end(), "controller.put_IsVisible 0"), 0);
  SendMessageW(parent, WM_MOVE, 0, 0);
  EXPECT_EQ(log.back(), "controller.NotifyParentWindowPositionChanged");
  SendMessageW(parent, WM_ENTERSIZEMOVE, 0, 0);
  EXPECT_EQ(log.back(), "controller.MoveFocus 0");

  // Detached, the subclass no longer touches the controller.
  SendMessageW(parent, browser_host::webview2::kDetachMessage, 0, 0);
  const std::size_t detached = log.size();
  SendMessageW(parent, WM_MOVE, 0, 0);
  EXPECT_EQ(log.size(), detached);
}

constexpr auto kLow = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW;
constexpr auto kNormal = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;

TEST_F(Host, MemoryLevelIsLowWhileTheWindowIsHiddenOrMinimized) {
  // The shell shows its window right after creating the browser: the level never goes low for it.
  create_ok(settings());
  ShowWindow(parent, SW_SHOWNOACTIVATE);
  pump();
  EXPECT_EQ(webview.memory_level, kNormal);
  EXPECT_TRUE(webview.levels_set.empty());

  struct Step {
    const char* name;
    std::function<void()> act;
    COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level;
  };
  const std::vector<Step> steps = {
      {"closed to the tray", [&] { ShowWindow(parent, SW_HIDE); }, kLow},
      {"shown from the tray", [&] { ShowWindow(parent, SW_SHOWNOACTIVATE); }, kNormal},
      {"moved and resized", [&] { SetWindowPos(parent, nullptr, 20, 20, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE); }, kNormal},
      {"minimized", [&] { ShowWindow(parent, SW_SHOWMINNOACTIVE); }, kLow},
      {"hidden while minimized", [&] { ShowWindow(parent, SW_HIDE); }, kLow},
      // Shown from the tray while minimized, it stays minimized: nothing of the page is on screen.
      {"shown still minimized", [&] { ShowWindow(parent, SW_SHOWNA); }, kLow},
      {"restored", [&] { ShowWindow(parent, SW_SHOWNOACTIVATE); }, kNormal},
  };
  for (const auto& step : steps) {
    step.act();
    pump();
    EXPECT_EQ(webview.memory_level, step.level) << step.name;
  }
  // Set only when it changes: low, normal, low, normal.
  EXPECT_EQ(webview.levels_set, (std::vector{kLow, kNormal, kLow, kNormal}));
  // The page keeps running all along: the browser is never hidden from the runtime nor suspended.
  EXPECT_FALSE(logged("controller.put_IsVisible 0"));
  EXPECT_FALSE(logged("webview.TrySuspend"));
}

TEST_F(Host, ABrowserMadeWhileTheWindowIsHiddenStartsLow) {
  // As after the browser's process ended while the window was in the tray.
  create_ok(settings());
  pump();
  EXPECT_EQ(webview.memory_level, kLow);
}

TEST_F(Host, ARuntimeWithoutTheMemoryLevelIsLeftAsItIs) {
  webview.forbid(IID_ICoreWebView2_19);
  create_ok(settings());
  pump();
  SetWindowPos(parent, nullptr, 20, 20, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
  pump();
  EXPECT_TRUE(webview.levels_set.empty());
  EXPECT_TRUE(logged(std::string("webview.Navigate ") + kStart));
}

TEST_F(Host, EvalRunsTheScriptInTheTopLevelDocument) {
  create_ok(settings());
  ASSERT_TRUE(browser->eval(vigilo::frame_replacement_script(kStart)));
  EXPECT_EQ(log.back(), "webview.ExecuteScript " + vigilo::frame_replacement_script(kStart));
}

// The page can be taken away; the host brings the start page back through an empty document, so
// the navigation hook never finds another site's page still on top.
// The empty document's completion is known by the id its NavigationStarting gave it, not by what
// Source says then, which the runtime does not promise.
TEST_F(Host, StartPageComesBackThroughAnEmptyDocument) {
  create_ok(settings());
  const std::string start = std::string("webview.Navigate ") + kStart;
  webview.source = L"https://elsewhere.example/";
  browser->load_start_page();
  pump();
  ASSERT_TRUE(logged("webview.Navigate about:blank"));
  EXPECT_EQ(std::count(log.begin(), log.end(), start), 1);
  doubles::NavigationStartingArgs starting(log, L"about:blank", 42);
  webview.navigation_starting->Invoke(&webview, &starting);
  EXPECT_EQ(starting.cancel, FALSE);

  // Another navigation ending, even one that reports the empty document as its source, is not it.
  webview.source = L"about:blank";
  doubles::NavigationCompletedArgs other(log, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, 41);
  webview.navigation_completed->Invoke(&webview, &other);
  EXPECT_EQ(std::count(log.begin(), log.end(), start), 1);

  webview.source = L"https://elsewhere.example/";
  doubles::NavigationCompletedArgs blank(log, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, 42);
  webview.navigation_completed->Invoke(&webview, &blank);
  // Not from inside the runtime's event: on the next turn of the message loop.
  pump();
  EXPECT_EQ(std::count(log.begin(), log.end(), start), 2);
}

TEST_F(Host, AnEmptyDocumentThatCannotStartLoadsTheStartAddressAtOnce) {
  create_ok(settings());
  const std::string start = std::string("webview.Navigate ") + kStart;
  webview.fail_at = "Navigate";
  browser->load_start_page();
  pump();
  EXPECT_TRUE(logged("webview.Navigate about:blank"));
  EXPECT_EQ(std::count(log.begin(), log.end(), start), 2);
}

// A document of the application's own origin in a frame would let the framing page choose its text.
TEST_F(Host, OwnPagesAreNeverDocumentsAPageAskedFor) {
  create_ok(settings());
  for (const wchar_t* uri : {L"http://zarn.localhost/not-connected.html", L"http://ipc.localhost/alert_detected"}) {
    doubles::Request request(log, L"GET", uri, {{L"Origin", L"https://alerts.corlith.example"}}, "");
    doubles::ResourceRequestedArgs args(log, request);
    args.context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    webview.resource_requested->Invoke(&webview, &args);
    ASSERT_NE(args.response, nullptr);
    EXPECT_EQ(static_cast<doubles::Response*>(args.response)->status, 403) << doubles::narrow(uri);
    EXPECT_EQ(static_cast<doubles::Response*>(args.response)->body, "");
  }
  EXPECT_TRUE(requests.empty());
}

// The document the navigation hook hands over where the top level is the runtime's empty document.
constexpr const char* kFrameDocument =
    "<!DOCTYPE html><title>Alerts \xE2\x80\x93 Tessaly</title>"
    "<iframe src=\"https://alerts.corlith.example/ha\"></iframe>";

// The marked start address the host navigated the top level to; empty when it navigated to none.
std::string own_document_load(const CallLog& log) {
  const std::string navigate = "webview.Navigate ";
  for (const auto& call : log) {
    if (call.starts_with(navigate + kStart + "?")) return call.substr(navigate.size());
  }
  return {};
}

// What a request got, as the page would see it: whether the runtime raised it to the host at all,
// and the response the host set, if any (none: it goes to the network).
struct Answer {
  bool raised = false;
  bool answered = false;
  int status = 0;
  std::string headers;
  std::string body;
};

Answer page_asks(doubles::WebView& webview, CallLog& log, const std::string& uri, const wchar_t* method,
                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  doubles::Request request(log, method, browser_host::webview2::to_utf16(uri), {}, "");
  doubles::ResourceRequestedArgs args(log, request);
  args.context = context;
  Answer answer;
  answer.raised = webview.page_request(args);
  if (const auto* response = static_cast<doubles::Response*>(args.response)) {
    answer.answered = true;
    answer.status = response->status;
    answer.headers = response->headers;
    answer.body = response->body;
  }
  return answer;
}

// The navigation hook asks from inside the runtime's NavigationStarting for the client page file; the
// host's document then comes as the start address's own, so the alert page it frames is first-party.
// Only the document request of the host's own top-level load gets it, and only once.
TEST_F(Host, TheHostsDocumentComesAsTheStartAddressToItsOwnLoadOnly) {
  auto record = settings();
  std::optional<bool> accepted;
  record.callbacks.navigation = [this, &accepted](std::string_view url) {
    navigations.emplace_back(url);
    if (!vigilo::targets_client_page_file(url)) return Navigation::Allow;
    accepted = static_cast<bool>(browser->load_html_at_start(kFrameDocument));
    return Navigation::Cancel;
  };
  create_ok(std::move(record));
  webview.source = L"about:blank";
  doubles::NavigationStartingArgs client(log, L"https://alerts.corlith.example/PinPoint/tessaly.html", 3);
  webview.navigation_starting->Invoke(&webview, &client);
  EXPECT_EQ(client.cancel, TRUE);
  ASSERT_EQ(accepted, std::optional<bool>(true));
  // Not from inside the runtime's event: on the next turn of the message loop.
  EXPECT_EQ(own_document_load(log), "");
  pump();
  const std::string marked = own_document_load(log);
  ASSERT_TRUE(marked.starts_with(std::string(kStart) + "?zarn-top=")) << marked;
  EXPECT_EQ(marked.size(), std::strlen(kStart) + std::strlen("?zarn-top=") + 32) << marked;
  const std::string marker = marked.substr(marked.rfind('=') + 1);

  // A frame asking for the address before the host's load started gets nothing of the host's.
  const Answer early = page_asks(webview, log, marked, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  EXPECT_FALSE(early.answered);

  doubles::NavigationStartingArgs own(log, browser_host::webview2::to_utf16(marked), 5);
  webview.navigation_starting->Invoke(&webview, &own);
  EXPECT_EQ(own.cancel, FALSE);
  EXPECT_EQ(navigations.back(), marked);

  struct Ask {
    const char* who;
    std::string uri;
    const wchar_t* method;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    bool answered;
  };
  const std::vector<Ask> asks = {
      {"a script fetching the address", marked, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, false},
      {"a form posted to it", marked, L"POST", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, false},
      {"another site with the marker", "https://evil.example/ha?zarn-top=" + marker, L"GET",
       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, false},
      {"the host's own load", marked, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, true},
      {"the same address again", marked, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, false},
  };
  for (const Ask& ask : asks) {
    const Answer answer = page_asks(webview, log, ask.uri, ask.method, ask.context);
    ASSERT_EQ(answer.answered, ask.answered) << ask.who;
    if (!ask.answered) continue;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kFrameDocument);
    EXPECT_NE(answer.headers.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << answer.headers;
    EXPECT_NE(answer.headers.find("Cache-Control: no-store\r\n"), std::string::npos) << answer.headers;
  }
  // Once answered, the runtime does not even raise the address to the host any more.
  EXPECT_FALSE(page_asks(webview, log, marked, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT).raised);

  webview.source = browser_host::webview2::to_utf16(marked);
  doubles::ContentLoadingArgs loading(log, FALSE, 5);
  webview.content_loading->Invoke(&webview, &loading);
  doubles::NavigationCompletedArgs completed(log, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, 5);
  webview.navigation_completed->Invoke(&webview, &completed);
  EXPECT_EQ(browser->top_level_url(), marked);
}

// A load the runtime refuses leaves no filter behind and brings the start page the usual way, so
// the window does not stay on the empty document whose page file the hook cancelled.
TEST_F(Host, AHostsDocumentThatCannotLoadBringsTheStartPage) {
  create_ok(settings());
  webview.fail_at = "Navigate";
  ASSERT_TRUE(browser->load_html_at_start(kFrameDocument));
  pump();
  const std::string marked = own_document_load(log);
  ASSERT_FALSE(marked.empty());
  EXPECT_TRUE(logged("webview.Navigate about:blank"));
  EXPECT_FALSE(page_asks(webview, log, marked, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT).raised);
}

// Two self-signed certificates for the same name: the test build trusts the first for its host.
constexpr const char* kTrustedPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBljCCAT2gAwIBAgIUD03yoBSMOEp0tyvNtL4KpvZWLEwwCgYIKoZIzj0EAwIw\n"
    "ITEfMB0GA1UEAwwWYWxlcnRzLmNvcmxpdGguZXhhbXBsZTAeFw0yNjEyMTQwMTA3\n"
    "MDZaFw0zNjEyMTEwMTA3MDZaMCExHzAdBgNVBAMMFmFsZXJ0cy5jb3JsaXRoLmV4\n"
    "YW1wbGUwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAS0q3QCn4rDh3RlKd78PwOA\n"
    "CrA2IM4n04oZFUWe1Bppne2o3jYDeu88xqVyXln98RunmU5Mbzbu8y0T2q6EH3Nz\n"
    "o1MwUTAdBgNVHQ4EFgQUUWjKP/Mh/EISwkDJiXu7bCwsGgowHwYDVR0jBBgwFoAU\n"
    "UWjKP/Mh/EISwkDJiXu7bCwsGgowDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQD\n"
    "AgNHADBEAiAEBWtpzY2/Si54Tzxf/YBZyttMRWYHG6Or8MH8RUUwegIgPgCDy4L0\n"
    "dWJmfNabkN5YaWaYI+mRtIGbR7Mun8JWrBU=\n"
    "-----END CERTIFICATE-----\n";
constexpr const char* kOtherPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBlzCCAT2gAwIBAgIUC53Ol/AMq1NFiHT1MIwvIFfD3z4wCgYIKoZIzj0EAwIw\n"
    "ITEfMB0GA1UEAwwWYWxlcnRzLmNvcmxpdGguZXhhbXBsZTAeFw0yNjEyMTQwMTA3\n"
    "MDdaFw0zNjEyMTEwMTA3MDdaMCExHzAdBgNVBAMMFmFsZXJ0cy5jb3JsaXRoLmV4\n"
    "YW1wbGUwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAASZs8sbt4AI7ynDK1z+ns2x\n"
    "Le0VCpg/YWuQ3XrXDHE6Bm8dUAcow2YNlXekGI0lS+ZkPVWe94yqz7lP2jDiaavJ\n"
    "o1MwUTAdBgNVHQ4EFgQU88PZP9zcN6FuRw7AiSPoW5YUMkwwHwYDVR0jBBgwFoAU\n"
    "88PZP9zcN6FuRw7AiSPoW5YUMkwwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQD\n"
    "AgNIADBFAiAlxLnN/GwnS1BhLRQrXffxVO8fEdjY+hXvcncgzvVhJwIhAN26R98h\n"
    "Ga/DRqc9yynaIKEXvSkc/6l5W3EUJ/c5NVRu\n"
    "-----END CERTIFICATE-----\n";

struct CertificateError {
  const char* name;
  std::wstring uri;
  std::string presented;  // PEM as the runtime hands it over
  bool allowed;
};

class CertificateErrors : public Host, public ::testing::WithParamInterface<CertificateError> {};

TEST_P(CertificateErrors, PassOnlyTheTrustedCertificateOnItsHost) {
  const CertificateError& p = GetParam();
  auto record = settings();
  record.trusted_certificates = {{"alerts.corlith.example", kTrustedPem}};
  create_ok(std::move(record));
  ASSERT_TRUE(webview.certificate_error);
  doubles::CertificateErrorArgs args(log, p.uri, std::wstring(p.presented.begin(), p.presented.end()));
  EXPECT_EQ(webview.certificate_error->Invoke(&webview, &args), S_OK);
  EXPECT_EQ(args.action, p.allowed ? COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW
                                   : COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT);
}

INSTANTIATE_TEST_SUITE_P(
    Host, CertificateErrors,
    ::testing::Values(
        CertificateError{"TrustedOnItsHost", L"https://alerts.corlith.example/ha", kTrustedPem, true},
        CertificateError{"TrustedOnItsHostOtherPort", L"https://alerts.corlith.example:8443/ha", kTrustedPem, true},
        // The runtime may hand over the bare Base64 of the DER bytes; it is the same certificate.
        CertificateError{"TrustedWithoutPemLines", L"https://alerts.corlith.example/ha", "MIIBljCCAT2gAwIBAgIUD03yoBSMOEp0tyvNtL4KpvZWLEwwCgYIKoZIzj0EAwIwITEfMB0GA1UEAwwWYWxlcnRzLmNvcmxpdGguZXhhbXBsZTAeFw0yNjEyMTQwMTA3MDZaFw0zNjEyMTEwMTA3MDZaMCExHzAdBgNVBAMMFmFsZXJ0cy5jb3JsaXRoLmV4YW1wbGUwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAS0q3QCn4rDh3RlKd78PwOACrA2IM4n04oZFUWe1Bppne2o3jYDeu88xqVyXln98RunmU5Mbzbu8y0T2q6EH3Nzo1MwUTAdBgNVHQ4EFgQUUWjKP/Mh/EISwkDJiXu7bCwsGgowHwYDVR0jBBgwFoAUUWjKP/Mh/EISwkDJiXu7bCwsGgowDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiAEBWtpzY2/Si54Tzxf/YBZyttMRWYHG6Or8MH8RUUwegIgPgCDy4L0dWJmfNabkN5YaWaYI+mRtIGbR7Mun8JWrBU=", true},
        CertificateError{"OtherCertificateSameName", L"https://alerts.corlith.example/ha", kOtherPem, false},
        CertificateError{"TrustedOnAnotherHost", L"https://alerts.corlith.example.evil.example/", kTrustedPem, false},
        CertificateError{"NotACertificate", L"https://alerts.corlith.example/ha", "not base64 at all!", false}),
    [](const auto& test) { return std::string(test.param.name); });

// A release build carries no certificate of its own, and never hears of certificate errors.
TEST_F(Host, WithoutATrustedCertificateNoCertificateErrorIsPassedOver) {
  create_ok(settings());
  EXPECT_FALSE(webview.certificate_error);
  EXPECT_FALSE(logged("webview.add_ServerCertificateErrorDetected"));
}

// Recovery of the watched page, driven through the browser's own events.
class Recovery : public Host {
 public:
  static constexpr const char* kOwnPage = "http://zarn.localhost/not-connected.html";

  BrowserSettings recovering() {
    BrowserSettings record = settings();
    record.recovery = zarn::RecoveryOptions{
        "alerts.corlith.example",
        [](std::string_view url) { return url.find("/PinPoint/tessaly.html") != std::string_view::npos; },
        [] { return 0.0; }, "/not-connected.html"};
    record.callbacks.connection = [this](zarn::Connection connection, std::string_view reason) {
      connections.push_back(connection);
      reasons.emplace_back(reason);
    };
    return record;
  }

  void complete(const std::wstring& source, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
    webview.source = source;
    doubles::NavigationCompletedArgs args(log, success, status, http_status);
    webview.navigation_completed->Invoke(&webview, &args);
  }

  // The new document's content starts loading: the runtime's sign that it is committed.
  void load_content(const std::wstring& source) {
    webview.source = source;
    doubles::ContentLoadingArgs args(log, FALSE, 0);
    webview.content_loading->Invoke(&webview, &args);
  }

  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    doubles::ProcessFailedArgs args(log, kind);
    webview.process_failed->Invoke(&webview, &args);
  }

  std::ptrdiff_t count(const std::string& call) const { return std::count(log.begin(), log.end(), call); }

  // The console display's state as the system broadcasts it: 0 off, 1 on, 2 dimmed.
  void display(DWORD state) {
    struct {
      POWERBROADCAST_SETTING head;
      BYTE rest[sizeof(DWORD)];
    } setting{};
    setting.head.PowerSetting = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};
    setting.head.DataLength = sizeof state;
    std::memcpy(setting.head.Data, &state, sizeof state);
    SendMessageW(parent, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&setting));
  }

  // The reload a wake starts: the page the sleep left behind is replaced with an empty document.
  bool reloads_within(std::chrono::milliseconds limit) {
    return run_until([&] { return logged("webview.Navigate about:blank"); }, limit);
  }
  std::ptrdiff_t probes_sent() const { return count("webview.ExecuteScript " + zarn::monitor_probe_script()); }
  std::ptrdiff_t start_loads() const { return count(std::string("webview.Navigate ") + kStart); }

  // Runs the message loop, timers included, until done() holds or limit has passed.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      pump();
    }
    return true;
  }

  std::vector<zarn::Connection> connections;
  std::vector<std::string> reasons;
};

TEST_F(Recovery, FailedLoadShowsTheNotConnectedPageAndRetries) {
  create_ok(recovering());
  complete(L"https://alerts.corlith.example/ha", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0);
  ASSERT_TRUE(logged(std::string("webview.Navigate ") + kOwnPage));
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::Retrying});

  // The host's own load passes the scheme's guard, once, and its document is served.
  doubles::NavigationStartingArgs starting(log, L"http://zarn.localhost/not-connected.html");
  webview.navigation_starting->Invoke(&webview, &starting);
  EXPECT_EQ(starting.cancel, FALSE);
  doubles::Request request(log, L"GET", L"http://zarn.localhost/not-connected.html", {}, "");
  doubles::ResourceRequestedArgs document(log, request);
  document.context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  webview.resource_requested->Invoke(&webview, &document);
  ASSERT_NE(document.response, nullptr);
  EXPECT_EQ(static_cast<doubles::Response*>(document.response)->status, 200);

  // Once it has loaded, the page gets the notice as data.
  load_content(L"http://zarn.localhost/not-connected.html");
  complete(L"http://zarn.localhost/not-connected.html", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  const auto notice = std::find_if(log.begin(), log.end(), [](const std::string& call) {
    return call.starts_with("webview.ExecuteScript typeof window.showNotConnected");
  });
  ASSERT_NE(notice, log.end());
  EXPECT_NE(notice->find("\"server\":\"alerts.corlith.example\""), std::string::npos) << *notice;
  EXPECT_NE(notice->find("refused the connection"), std::string::npos) << *notice;
  EXPECT_NE(notice->find("\"retryInMs\":2000"), std::string::npos) << *notice;

  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(5)));
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  EXPECT_EQ(connections, (std::vector<zarn::Connection>{zarn::Connection::Retrying, zarn::Connection::Connected}));
}

// The system's broadcast after a sleep reaches the main window; the page the sleep left behind is
// replaced with an empty document, then the start address loads anew (within the wait for the network
// where the system reports none). A suspend alone changes nothing.
TEST_F(Recovery, WakingFromSleepLoadsThePageAfresh) {
  create_ok(recovering());
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  ASSERT_EQ(start_loads(), 1);
  SendMessageW(parent, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  ASSERT_FALSE(run_until([&] { return logged("webview.Navigate about:blank"); }, std::chrono::milliseconds(300)));
  SendMessageW(parent, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  ASSERT_TRUE(run_until([&] { return logged("webview.Navigate about:blank"); }, std::chrono::seconds(25)));
  doubles::NavigationStartingArgs starting(log, L"about:blank", 42);
  webview.navigation_starting->Invoke(&webview, &starting);
  doubles::NavigationCompletedArgs blank(log, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, 42);
  webview.navigation_completed->Invoke(&webview, &blank);
  EXPECT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(5)));
}

// A Modern Standby machine may never broadcast the resume: "the console display turning on after a
// long time off" is its wake. The state the system sends at registration, a dimmed display and a
// display that was off only briefly change nothing.
TEST_F(Recovery, TheDisplayComingOnAfterItWasOffBrieflyChangesNothing) {
  create_ok(recovering());
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  display(1);
  display(2);
  display(0);
  display(1);
  EXPECT_FALSE(reloads_within(std::chrono::milliseconds(500)));
}

TEST_F(Recovery, TheDisplayComingOnAfterALongTimeOffLoadsThePageAfresh) {
  display_wake_after = std::chrono::milliseconds(300);
  create_ok(recovering());
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  display(0);
  const ULONGLONG off_at = GetTickCount64();
  ASSERT_TRUE(run_until([&] { return GetTickCount64() - off_at > 400; }, std::chrono::seconds(5)));
  EXPECT_FALSE(logged("webview.Navigate about:blank"));
  display(1);
  EXPECT_TRUE(reloads_within(std::chrono::seconds(25)));
}

// After a sleep the system sends both the resume and the display coming on: one wake, one reload.
TEST_F(Recovery, TheDisplayComingOnAfterAResumeIsNoSecondWake) {
  display_wake_after = std::chrono::milliseconds(300);
  create_ok(recovering());
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  display(0);
  const ULONGLONG off_at = GetTickCount64();
  ASSERT_TRUE(run_until([&] { return GetTickCount64() - off_at > 400; }, std::chrono::seconds(5)));
  SendMessageW(parent, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  ASSERT_TRUE(reloads_within(std::chrono::seconds(25)));
  doubles::NavigationStartingArgs starting(log, L"about:blank", 42);
  webview.navigation_starting->Invoke(&webview, &starting);
  doubles::NavigationCompletedArgs blank(log, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, 42);
  webview.navigation_completed->Invoke(&webview, &blank);
  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(5)));
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  display(1);
  EXPECT_FALSE(run_until([&] { return count("webview.Navigate about:blank") > 1; }, std::chrono::seconds(2)));
}

struct TopLevelOutcome {
  const char* name;
  BOOL success;
  COREWEBVIEW2_WEB_ERROR_STATUS status;
  int http_status;  // 0: the runtime reports none
  bool retried;
};

class TopLevelOutcomes : public Recovery, public ::testing::WithParamInterface<TopLevelOutcome> {};

TEST_P(TopLevelOutcomes, AreRetriedOnlyWhenThePageIsNotThere) {
  create_ok(recovering());
  const TopLevelOutcome& p = GetParam();
  complete(L"https://alerts.corlith.example/ha", p.success, p.status, p.http_status);
  EXPECT_EQ(logged(std::string("webview.Navigate ") + kOwnPage), p.retried);
  EXPECT_EQ(connections.empty(), !p.retried);
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, TopLevelOutcomes,
    ::testing::Values(
        TopLevelOutcome{"Refused", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, true},
        TopLevelOutcome{"NameNotFound", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0, true},
        TopLevelOutcome{"CertificateNeverAccepted", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0, true},
        TopLevelOutcome{"ServerError", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 502, true},
        TopLevelOutcome{"ServerErrorReportedAsFailure", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 503, true},
        TopLevelOutcome{"CancelledOrReplaced", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, false},
        // A sign-in is the server (or proxy) being there; loading again would only ask again.
        TopLevelOutcome{"SignInRequired", FALSE,
                        COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 0, false},
        TopLevelOutcome{"ProxySignInRequired", FALSE,
                        COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED, 0, false},
        TopLevelOutcome{"LoginPage", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, false},
        TopLevelOutcome{"NotFoundIsTheServersOwnAnswer", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, false},
        TopLevelOutcome{"RuntimeWithoutStatus", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, false},
        // "HttpStatusCode may contain a success code like 200, but IsSuccess will be FALSE": a body cut
        // off on its way is no page.
        TopLevelOutcome{"CutOffAfterItsStatus", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 200, true},
        TopLevelOutcome{"ResetAfterItsStatus", FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, 200, true},
        TopLevelOutcome{"SignInWithItsStatus", FALSE,
                        COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 401, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Recovery, OnlyTheWatchedFramesServerErrorCounts) {
  create_ok(recovering());
  ASSERT_TRUE(webview.frame_navigation_starting && webview.frame_navigation_completed);
  auto frame = [&](UINT64 id, const wchar_t* uri, int status) {
    doubles::NavigationStartingArgs starting(log, uri, id);
    webview.frame_navigation_starting->Invoke(&webview, &starting);
    EXPECT_EQ(starting.cancel, FALSE);  // frames are watched, never steered
    doubles::NavigationCompletedArgs completed(log, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status, id);
    webview.frame_navigation_completed->Invoke(&webview, &completed);
  };
  frame(7, L"https://maps.example/tiles", 503);
  EXPECT_FALSE(logged(std::string("webview.Navigate ") + kOwnPage));
  frame(8, L"https://alerts.corlith.example/PinPoint/tessaly.html", 502);
  EXPECT_TRUE(logged(std::string("webview.Navigate ") + kOwnPage));
}

TEST_F(Recovery, ACrashedPageIsLoadedAgainButAFramesOwnRendererIsLeftAlone) {
  create_ok(recovering());
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  EXPECT_TRUE(connections.empty());
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::Retrying});
  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(count("controller.Close"), 0);
}

TEST_F(Recovery, AnEndedBrowserProcessIsReplacedByANewBrowser) {
  create_ok(recovering());
  auto counting = [&] { return count("environment.CreateCoreWebView2ControllerWithOptions"); };
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(count("controller.Close"), 1);
  EXPECT_EQ(counting(), 2);
  // The new browser is set up as the first was: its page channel object and scripts, then its events.
  EXPECT_EQ(count("webview.AddScriptToExecuteOnDocumentCreated script two"), 2);
  EXPECT_EQ(count("webview.add_ProcessFailed"), 2);
}

// The host's document is the browser's: one asked for before the browser's process ended never
// loads, none is asked for while it is gone, and the new browser serves its own. Its answer is the
// host's, so it does not tell that the alert server is there again.
TEST_F(Recovery, ANewBrowserServesTheHostsDocumentOfItsOwnOnly) {
  create_ok(recovering());
  ASSERT_TRUE(browser->load_html_at_start(kFrameDocument));
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_FALSE(browser->load_html_at_start(kFrameDocument));
  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(own_document_load(log), "");
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::Retrying});

  ASSERT_TRUE(browser->load_html_at_start(kFrameDocument));
  pump();
  const std::string marked = own_document_load(log);
  ASSERT_FALSE(marked.empty());
  doubles::NavigationStartingArgs own(log, browser_host::webview2::to_utf16(marked), 9);
  webview.navigation_starting->Invoke(&webview, &own);
  const Answer answer = page_asks(webview, log, marked, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kFrameDocument);
  load_content(browser_host::webview2::to_utf16(marked));
  doubles::NavigationCompletedArgs completed(log, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, 9);
  webview.navigation_completed->Invoke(&webview, &completed);
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::Retrying});
  EXPECT_EQ(browser->top_level_url(), marked);
}

TEST_F(Recovery, ABrowserThatCannotComeBackIsTriedAgainLater) {
  create_ok(recovering());
  factory_result = E_ACCESSDENIED;
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(run_until([&] { return environments_asked == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(count("controller.Close"), 1);
  // The browser's end, then the failed new browser: each reason is heard, for the system log's line,
  // and the second is the browser's, not the server's.
  EXPECT_EQ(connections, (std::vector<zarn::Connection>{zarn::Connection::Retrying, zarn::Connection::NoBrowser}));
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0], "The page's web process ended unexpectedly.");
  // A browser that cannot be started is named as such, so nobody looks for the fault at the server.
  EXPECT_TRUE(reasons[1].starts_with("The embedded browser could not be started (WebView2: ")) << reasons[1];
  EXPECT_TRUE(reasons[1].ends_with("The alert server is not at fault.")) << reasons[1];
  const auto controllers = count("environment.CreateCoreWebView2ControllerWithOptions");
  factory_result = S_OK;
  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(8)));
  EXPECT_EQ(count("environment.CreateCoreWebView2ControllerWithOptions"), controllers + 1);
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  EXPECT_EQ(connections.back(), zarn::Connection::Connected);
  EXPECT_EQ(connections.size(), 3u);
}

// A creation that fails at start for any reason but a missing runtime (which Browser::create turns
// away before this) keeps the window, reports that the page is not being watched, and is tried again
// with the recovery's back-off on a new environment. The SDK lists among the environment's creation
// failures "E_FAIL | Edge runtime unable to start" and HRESULT_FROM_WIN32(ERROR_DISK_FULL) when "too
// many previous WebView2 Runtime versions exist".
struct StartFailure {
  const char* name;
  std::function<void(Recovery&)> arrange;
};

class StartFailures : public Recovery, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, KeepTheWindowAndAreTriedAgainOnANewEnvironment) {
  GetParam().arrange(*this);
  auto created = create(recovering());
  ASSERT_TRUE(created) << created.error().message;
  browser = std::move(created.value());
  EXPECT_NE(GetWindow(parent, GW_CHILD), nullptr);
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::NoBrowser});
  EXPECT_EQ(start_loads(), 0);
  EXPECT_EQ(environments_asked, 1);

  factory_result = S_OK;
  environment_outcome = S_OK;
  environment.controller_outcome = S_OK;
  ASSERT_TRUE(run_until([&] { return start_loads() == 1; }, std::chrono::seconds(8)));
  EXPECT_EQ(environments_asked, 2);
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  EXPECT_EQ(connections, (std::vector<zarn::Connection>{zarn::Connection::NoBrowser, zarn::Connection::Connected}));
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, StartFailures,
    ::testing::Values(
        StartFailure{"RuntimeUnableToStart", [](Recovery& r) { r.environment_outcome = E_FAIL; }},
        StartFailure{"TooManyOldRuntimeVersions",
                     [](Recovery& r) { r.factory_result = HRESULT_FROM_WIN32(ERROR_DISK_FULL); }},
        StartFailure{"ControllerNotCreated", [](Recovery& r) { r.environment.controller_outcome = E_FAIL; }}),
    [](const auto& test) { return std::string(test.param.name); });

// "WebView creation fails with HRESULT_FROM_WIN32(ERROR_INVALID_STATE) if a running instance using
// the same user data folder exists, and the Environment objects have different EnvironmentOptions",
// and the app "should retry ... upon failure, unless the error code is
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE)": the window keeps showing that it is not watching, and
// the tries after it use a data folder of the session's own, which the other browser does not hold.
class SharedFolderRefusals : public Recovery, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(SharedFolderRefusals, AreTriedAgainInAFolderOfTheSessionsOwn) {
  const std::wstring given = L"C:\\profile\\org.corlith.vigilo";
  GetParam().arrange(*this);
  auto created = create(recovering());
  ASSERT_TRUE(created) << created.error().message;
  browser = std::move(created.value());
  EXPECT_EQ(data_folder, given);
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::NoBrowser});

  factory_result = S_OK;
  environment_outcome = S_OK;
  environment.controller_outcome = S_OK;
  ASSERT_TRUE(run_until([&] { return start_loads() == 1; }, std::chrono::seconds(8)));
  EXPECT_EQ(environments_asked, 2);
  EXPECT_TRUE(data_folder.starts_with(given + L".session-")) << zarn::units_to_utf8<wchar_t>(data_folder);
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  EXPECT_EQ(connections.back(), zarn::Connection::Connected);
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, SharedFolderRefusals,
    ::testing::Values(
        StartFailure{"ByTheFactory",
                     [](Recovery& r) { r.factory_result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }},
        StartFailure{"ByTheEnvironment",
                     [](Recovery& r) { r.environment_outcome = HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }},
        StartFailure{"ByTheController",
                     [](Recovery& r) { r.environment.controller_outcome = HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }}),
    [](const auto& test) { return std::string(test.param.name); });

// A creation the runtime takes and never completes ("a user data folder is only able to be used by
// one browser process at a time", and another browser process may hold it) counts as failed once its
// time is up: the window keeps its container, the page is reported not watched, and a browser on a
// new environment is tried on the back-off. What the abandoned creation brings later is not used: a
// late controller is closed.
struct HungCreation {
  const char* name;
  std::function<void(Recovery&, bool hung)> arrange;
  std::function<void(Recovery&)> complete_late;
};

class HungCreations : public Recovery, public ::testing::WithParamInterface<HungCreation> {};

TEST_P(HungCreations, CountAsFailedAndAreTriedAgainOnANewEnvironment) {
  GetParam().arrange(*this, true);
  auto created = create(recovering(), std::chrono::milliseconds(300));
  ASSERT_TRUE(created) << created.error().message;
  browser = std::move(created.value());
  EXPECT_NE(GetWindow(parent, GW_CHILD), nullptr);
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::NoBrowser});
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("800705B4"), std::string::npos) << reasons[0];
  EXPECT_EQ(start_loads(), 0);

  GetParam().arrange(*this, false);
  ASSERT_TRUE(run_until([&] { return start_loads() == 1; }, std::chrono::seconds(8)));
  EXPECT_EQ(environments_asked, 2);
  GetParam().complete_late(*this);
  EXPECT_EQ(start_loads(), 1);
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  EXPECT_EQ(connections, (std::vector<zarn::Connection>{zarn::Connection::NoBrowser, zarn::Connection::Connected}));
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, HungCreations,
    ::testing::Values(
        HungCreation{"Environment", [](Recovery& r, bool hung) { r.hold_environment = hung; },
                     [](Recovery& r) {
                       ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> late =
                           std::move(r.held_environment);
                       ASSERT_TRUE(late);
                       late->Invoke(S_OK, &r.environment);
                     }},
        HungCreation{"Controller", [](Recovery& r, bool hung) { r.environment.complete_controller = !hung; },
                     [](Recovery& r) {
                       ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> late =
                           std::move(r.environment.held_controller);
                       ASSERT_TRUE(late);
                       // Another browser than the one the host went on with.
                       doubles::WebView other_webview{r.log};
                       doubles::Controller other{r.log, other_webview};
                       const auto closes = r.count("controller.Close");
                       late->Invoke(S_OK, &other);
                       EXPECT_EQ(r.count("controller.Close"), closes + 1);
                       EXPECT_EQ(other.foreign_refs(), 0);
                     }}),
    [](const auto& test) { return std::string(test.param.name); });

// A page being retried loads at once when the system reports a change of the network, not at its
// next try; the notices end with the browser.
TEST_F(Recovery, TheNetworkComingBackLoadsThePageAtOnce) {
  create_ok(recovering());
  ASSERT_NE(network_notices::callback, nullptr);
  const std::wstring start = L"https://alerts.corlith.example/ha";
  // Three failures in a row: the next try is 8 s away.
  complete(start, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, 0);
  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(5)));
  complete(start, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, 0);
  ASSERT_TRUE(run_until([&] { return start_loads() == 3; }, std::chrono::seconds(7)));
  complete(start, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, 0);
  network_notices::report_change();
  EXPECT_TRUE(run_until([&] { return start_loads() == 4; }, std::chrono::seconds(4)));
  browser.reset();
  EXPECT_EQ(network_notices::callback, nullptr);
}

TEST_F(Recovery, APageThatStopsAnsweringIsRestarted) {
  create_ok(recovering());
  webview.answer_scripts = false;
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(14)));
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::Retrying});
  // The fresh page is probed anew, not judged by the probe the hung one never answered.
  webview.answer_scripts = true;
  const auto probes = probes_sent();
  EXPECT_TRUE(run_until([&] { return probes_sent() > probes; }, std::chrono::seconds(4)));
}

TEST_F(Recovery, APageThatAnswersItsProbeIsNeverRestarted) {
  create_ok(recovering());
  ASSERT_TRUE(run_until([&] { return probes_sent() >= 2; }, std::chrono::seconds(6)));
  EXPECT_EQ(start_loads(), 1);
  EXPECT_TRUE(connections.empty());
}

// The page's close request removes the browser as before; a window without one watches nothing, so a
// new container and browser come at once, on the start address, set up as the first.
TEST_F(Recovery, AClosedBrowserIsCreatedAgainOnTheStartAddress) {
  create_ok(recovering());
  HWND first = browser->container();
  const auto controllers = count("environment.CreateCoreWebView2ControllerWithOptions");
  webview.close_requested->Invoke(&webview, nullptr);
  ASSERT_TRUE(run_until([&] { return start_loads() == 2; }, std::chrono::seconds(3)));
  EXPECT_EQ(count("controller.Close"), 1);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(closed);
  ASSERT_NE(browser->container(), nullptr);
  EXPECT_TRUE(IsWindow(browser->container()));
  EXPECT_EQ(GetParent(browser->container()), parent);
  EXPECT_EQ(count("environment.CreateCoreWebView2ControllerWithOptions"), controllers + 1);
  EXPECT_EQ(count("webview.AddScriptToExecuteOnDocumentCreated script two"), 2);
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::NoPage});
  EXPECT_TRUE(browser->eval("1"));
  // The new page's monitor polls: watching again.
  ASSERT_TRUE(run_until([&] { return connections.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(connections.back(), zarn::Connection::Connected);

  // The new browser is whole: the network's notices are heard again, and a second close is one too.
  EXPECT_NE(network_notices::callback, nullptr);
  webview.close_requested->Invoke(&webview, nullptr);
  ASSERT_TRUE(run_until([&] { return start_loads() == 3; }, std::chrono::seconds(3)));
  EXPECT_EQ(count("controller.Close"), 2);
}

// The probe's answer is what decides: a watched frame that stops polling is not watching after 10 s.
TEST_F(Recovery, AWatchedFrameThatStopsPollingIsNotWatching) {
  create_ok(recovering());
  webview.probe_answer = LR"({"polled":[],"frames":1,"signIn":false})";
  ASSERT_TRUE(run_until([&] { return !connections.empty(); }, std::chrono::seconds(14)));
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::OtherPage});
  webview.probe_answer = LR"({"polled":["https://alerts.corlith.example/PinPoint/tessaly.html"],"frames":1})";
  ASSERT_TRUE(run_until([&] { return connections.size() == 2; }, std::chrono::seconds(4)));
  EXPECT_EQ(connections.back(), zarn::Connection::Connected);
}

// "WebResourceResponseReceived is raised when the WebView receives the response for a request for a
// web resource (any URI resolution performed by the WebView; such as HTTP/HTTPS, file and data
// requests from redirects, navigations, declarations in HTML, implicit favicon lookups, and fetch API
// usage in the document)": the answers the page's requests get tell whether the alert server
// answers. A connection that never got an answer raises none; the watched frame's
// FrameNavigationCompleted ("loading stopped with error") says so instead, and the host asks itself.
TEST_F(Recovery, AServerThatStopsAnsweringIsNotWatchingUntilItAnswersAgain) {
  create_ok(recovering());
  complete(L"https://alerts.corlith.example/ha", TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
  ASSERT_TRUE(webview.response_received && webview.frame_navigation_starting && webview.frame_navigation_completed);
  auto respond = [&](const wchar_t* method, const wchar_t* uri, int status) {
    doubles::Request request(log, method, uri, {}, "");
    doubles::ResponseView response(log, status);
    doubles::ResponseReceivedArgs args(log, request, response);
    webview.response_received->Invoke(&webview, &args);
  };
  const std::string ask = "webview.ExecuteScript " + zarn::server_ask_script(kStart);

  // Another site's answers count for nothing, an error among them.
  respond(L"GET", L"https://maps.example/tiles", 503);
  EXPECT_FALSE(run_until([&] { return logged(ask); }, std::chrono::milliseconds(300)));

  // The watched frame could not reach the server: the host asks it at once, and its answer decides.
  doubles::NavigationStartingArgs starting(log, L"https://alerts.corlith.example/PinPoint/tessaly.html", 9);
  webview.frame_navigation_starting->Invoke(&webview, &starting);
  doubles::NavigationCompletedArgs failed(log, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, 9);
  webview.frame_navigation_completed->Invoke(&webview, &failed);
  ASSERT_TRUE(run_until([&] { return logged(ask); }, std::chrono::seconds(2)));
  EXPECT_TRUE(connections.empty());
  respond(L"HEAD", L"https://alerts.corlith.example/ha", 502);
  EXPECT_EQ(connections, std::vector<zarn::Connection>{zarn::Connection::Retrying});
  EXPECT_EQ(reasons.back(), "The alert server does not answer (HTTP 502)");
  EXPECT_FALSE(logged("webview.Navigate about:blank"));

  // It answers again: the page is loaded afresh within the spread of 5 s.
  respond(L"GET", L"https://alerts.corlith.example/api/state", 200);
  EXPECT_TRUE(run_until([&] { return logged("webview.Navigate about:blank"); }, std::chrono::seconds(7)));
}

}  // namespace

// With the real loader and no WebView2 Runtime (as under Wine): creating a browser shows the
// runtime-missing dialog and fails, leaving the main window without a browser.
TEST(RuntimeMissing, CreationShowsTheDialogAndFails) {
  EXPECT_FALSE(browser_host::runtime_available());
  HWND parent = make_parent();
  ASSERT_NE(parent, nullptr);

  struct Seen {
    std::wstring texts;
    bool owned = true;
  } seen;
  std::atomic<bool> found{false};
  std::thread watcher([&] {
    for (int tries = 0; tries < 600 && !found; ++tries) {
      if (HWND dialog = FindWindowW(L"#32770", L"Error")) {
        seen.owned = GetWindow(dialog, GW_OWNER) != nullptr;
        // The dialog's controls may still be on their way when its window is first seen.
        for (int wait = 0; wait < 100 && seen.texts.find(L"Runtime") == std::wstring::npos; ++wait) {
          Sleep(20);
          seen.texts.clear();
          EnumChildWindows(
              dialog,
              [](HWND child, LPARAM data) {
                wchar_t text[1024] = {};
                GetWindowTextW(child, text, 1024);
                reinterpret_cast<Seen*>(data)->texts += std::wstring(text) + L"|";
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&seen));
        }
        found = true;
        SendMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
        return;
      }
      Sleep(50);
    }
  });
  BrowserSettings record;
  record.url = kStart;
  record.data_folder_name = "org.corlith.vigilo.test";
  auto created = browser_host::Browser::create(parent, std::move(record));
  watcher.join();
  ASSERT_TRUE(found);
  ASSERT_FALSE(created);
  // A start without the runtime would only fail again: the program ends for good (status 1).
  EXPECT_EQ(zarn::exit_status_of(created.error()), 1);
  EXPECT_FALSE(seen.owned);
  const std::string texts = doubles::narrow(seen.texts.c_str());
  for (const char* expected :
       {"Could not find the WebView2 Runtime.", "Make sure it is installed or download it from ",
        "https://developer.microsoft.com/en-us/microsoft-edge/webview2/",
        "You may have it installed on another user account, but it is not available for this one."}) {
    EXPECT_NE(texts.find(expected), std::string::npos) << expected << " not in " << texts;
  }
  EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
  DestroyWindow(parent);
}

// Files dragged from the desktop, as the shell hands them over: CF_HDROP in global memory.
class DroppedFiles final : public browser_host::webview2::ComObject<IDataObject> {
 public:
  explicit DroppedFiles(std::vector<std::wstring> paths) : ComObject(IID_IDataObject), m_paths(std::move(paths)) {}
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    std::wstring list;
    for (const auto& path : m_paths) list += path + L'\0';
    list += L'\0';
    const SIZE_T bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES)));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::vector<std::wstring> m_paths;
};

TEST(DropTarget, ReportsFileDragsInClientCoordinatesAndNeverPassesThemOn) {
  HWND window = make_parent();
  ASSERT_NE(window, nullptr);
  std::vector<browser_host::DragNotice> notices;
  auto target = browser_host::webview2::make_drop_target(
      window, [&](const browser_host::DragNotice& notice) { notices.push_back(notice); });
  ComPtr<IDataObject> files(new DroppedFiles({L"C:\\alerts\\drill.txt", L"C:\\alerts\\plan.pdf"}));
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const POINTL at{origin.x + 10, origin.y + 20};

  DWORD effect = DROPEFFECT_MOVE;
  EXPECT_EQ(target->DragEnter(files.get(), MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(target->DragOver(MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(target->DragLeave(), S_OK);
  EXPECT_EQ(target->Drop(files.get(), 0, at, &effect), S_OK);

  ASSERT_EQ(notices.size(), 4u);
  const std::vector<std::string> paths{"C:\\alerts\\drill.txt", "C:\\alerts\\plan.pdf"};
  EXPECT_EQ(notices[0].event, browser_host::DragEvent::Enter);
  EXPECT_EQ(notices[0].paths, paths);
  EXPECT_EQ(notices[0].position.x, 10);
  EXPECT_EQ(notices[0].position.y, 20);
  EXPECT_EQ(notices[1].event, browser_host::DragEvent::Over);
  EXPECT_EQ(notices[2].event, browser_host::DragEvent::Leave);
  EXPECT_EQ(notices[3].event, browser_host::DragEvent::Drop);
  EXPECT_EQ(notices[3].paths, paths);
  EXPECT_EQ(notices[3].position.y, 20);
  DestroyWindow(window);
}
