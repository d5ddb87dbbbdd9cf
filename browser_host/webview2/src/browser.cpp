#include <ole2.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "drop_target.hpp"
#include "host.hpp"
#include "window.hpp"

namespace browser_host::webview2 {
namespace {

// What the recovery policy hears about: the browser's process failed, or a top-level load ended.
enum class BrowserTrouble { ProcessFailed, LoadFailed, LoadSucceeded };

zarn::Error failure(std::string_view step, HRESULT code) {
  return zarn::make_error("WebView2: " + std::string(step) + " failed with HRESULT " + hresult_text(code));
}

// The browser's state. Event handlers reach it through weak references, so an event that arrives
// while the browser is being released finds nothing to act on.
struct HostState : std::enable_shared_from_this<HostState> {
  BrowserSettings settings;
  HWND parent = nullptr;
  HWND container = nullptr;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  bool main_subclassed = false;
  std::vector<HWND> drop_windows;
  DWORD thread = GetCurrentThreadId();

  ~HostState() { release(); }

  // Closes the browser and gives back everything obtained, in reverse order of creation.
  void release() {
    for (HWND window : drop_windows) RevokeDragDrop(window);
    drop_windows.clear();
    if (controller) controller->Close();
    webview.reset();
    if (container && IsWindow(container)) DestroyWindow(container);
    container = nullptr;
    if (main_subclassed) remove_main_subclass(parent);
    main_subclassed = false;
    controller.reset();
    environment.reset();
  }

  // Every load the host starts itself goes through here, so the exception for the application's
  // own pages has one place to live.
  HRESULT navigate(const std::string& url) {
    if (!webview) return E_UNEXPECTED;
    return webview->Navigate(to_utf16(url).c_str());
  }

  // The shared recovery policy (a crashed browser process, a failed top-level load) plugs in here,
  // and only here: every such event of the browser is reported to this one function.
  void report_trouble(BrowserTrouble trouble, std::string_view detail) {
    (void)trouble;
    (void)detail;
  }

  // Set while an empty document is on its way to replace the top level before the start address.
  bool start_after_blank = false;

  std::string source() const {
    CoString uri;
    std::string text;
    if (webview && SUCCEEDED(webview->get_Source(uri.put()))) (void)to_utf8(uri.get(), text);
    return text;
  }

  // The address as the window shell knows it: host-scheme addresses in their scheme's own form.
  std::string shell_url(std::string url) const {
    if (auto target = match_scheme(url, settings.schemes)) return std::move(target->url);
    return url;
  }

  void answer(ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args, ComPtr<ICoreWebView2Deferral> deferral,
              const zarn::HttpResponse& response) {
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    if (environment && SUCCEEDED(make_response(environment.get(), response, answer.put()))) {
      args->put_Response(answer.get());
    }
    if (deferral) deferral->Complete();
  }

  HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args_in) {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::ref(args_in);
    ComPtr<ICoreWebView2WebResourceRequest> request;
    HRESULT result = args->get_Request(request.put());
    if (FAILED(result) || !request) return result;
    CoString uri;
    std::string url;
    std::optional<SchemeTarget> target;
    if (SUCCEEDED(request->get_Uri(uri.put())) && to_utf8(uri.get(), url)) {
      target = match_scheme(url, settings.schemes);
    }
    std::optional<zarn::HttpRequest> record;
    if (target) record = read_request(request.get(), std::move(target->url));
    const SchemeHandler* handler = target ? &settings.schemes[target->scheme].handler : nullptr;
    if (!record || !handler || !*handler) {
      answer(args, {}, zarn::HttpResponse{400, "Bad Request", {}, {}});
      return S_OK;
    }
    // Method, address and Origin decide first; the body of a request they refuse is never read.
    const HostScheme& scheme = settings.schemes[target->scheme];
    if (scheme.screen) {
      if (auto refusal = scheme.screen(*record)) {
        answer(args, {}, *refusal);
        return S_OK;
      }
    }
    if (scheme.body == RequestBody::Read) read_request_body(request.get(), *record);
    ComPtr<ICoreWebView2Deferral> deferral;
    result = args->GetDeferral(deferral.put());
    if (FAILED(result)) return result;
    std::weak_ptr<HostState> weak = weak_from_this();
    const DWORD owner = thread;
    const HWND target_window = container;
    // The response may come later and from another thread; WebView2 is touched on its own thread
    // only, so a late answer travels there as a task message.
    auto answered = std::make_shared<bool>(false);  // read and written on the browser's thread only
    SchemeResponder respond = [weak, owner, target_window, args, deferral, answered](zarn::HttpResponse response) {
      auto deliver = [weak, args, deferral, answered, response = std::move(response)] {
        if (*answered) return;
        *answered = true;
        if (auto self = weak.lock()) self->answer(args, deferral, response);
      };
      if (GetCurrentThreadId() == owner) {
        deliver();
      } else {
        (void)post_task(target_window, std::move(deliver));
      }
    };
    (*handler)(std::move(*record), std::move(respond));
    return S_OK;
  }

  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    std::string url;
    if (FAILED(args->get_Uri(uri.put())) || !to_utf8(uri.get(), url)) return args->put_Cancel(TRUE);
    if (auto target = match_scheme(url, settings.schemes)) {
      if (settings.schemes[target->scheme].navigation == SchemeNavigation::Refused) return args->put_Cancel(TRUE);
      url = std::move(target->url);
    }
    const auto& decide = settings.callbacks.navigation;
    if (decide && decide(url) == Navigation::Cancel) return args->put_Cancel(TRUE);
    return S_OK;
  }

  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!settings.callbacks.message) return S_OK;
    CoString source;
    CoString text;
    std::string source_text;
    std::string message;
    // Not a string, or not representable: dropped without notice.
    if (FAILED(args->get_Source(source.put())) || !to_utf8(source.get(), source_text)) return S_OK;
    if (FAILED(args->TryGetWebMessageAsString(text.put())) || !to_utf8(text.get(), message)) return S_OK;
    settings.callbacks.message(shell_url(std::move(source_text)), message);
    return S_OK;
  }

  void on_close_requested() {
    if (container && IsWindow(container)) DestroyWindow(container);
    container = nullptr;
    if (settings.callbacks.closed) settings.callbacks.closed();
  }

  void on_drag(const DragNotice& notice) {
    if (settings.callbacks.drag) settings.callbacks.drag(notice);
  }
};

class Host final : public Browser {
 public:
  Host(std::shared_ptr<HostState> state, std::wstring data_folder)
      : m_state(std::move(state)), m_data_folder(std::move(data_folder)) {}
  ~Host() override { m_state->release(); }

  zarn::Result<void> eval(std::string_view script) override {
    if (!m_state->webview || !container()) return zarn::make_error("the browser has been closed");
    // The result is not used, but WebView2 wants someone to hand it to.
    auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
    const HRESULT result = m_state->webview->ExecuteScript(to_utf16(script).c_str(), done.get());
    if (FAILED(result)) return failure("running a script", result);
    return {};
  }

  HWND container() const override {
    return m_state->container && IsWindow(m_state->container) ? m_state->container : nullptr;
  }

  const std::wstring& data_folder() const override { return m_data_folder; }

  std::string top_level_url() const override { return m_state->shell_url(m_state->source()); }

  void load_start_page() override {
    // Not from inside the browser's own event handlers: the navigation hook asks for this while a
    // navigation is still being decided.
    std::weak_ptr<HostState> weak = m_state;
    (void)post_task(container(), [weak] {
      auto live = weak.lock();
      if (!live || !live->webview) return;
      // Another site's page stays on top until something else commits, and the navigation hook must
      // never mistake it for ours: an empty document goes first, the start address once it is there.
      live->start_after_blank = true;
      (void)live->webview->NavigateToString(L"");
    });
  }

 private:
  std::shared_ptr<HostState> m_state;
  std::wstring m_data_folder;
};

// Where a completion handler leaves its outcome. The handler keeps it alive, so a completion that
// arrives after the wait was abandoned (a quit message) writes into it harmlessly.
template <class T>
struct Completion {
  bool done = false;
  HRESULT outcome = E_PENDING;
  ComPtr<T> value;
  void deliver(HRESULT result, T* delivered) {
    outcome = result;
    value = ComPtr<T>::ref(delivered);
    done = true;
  }
};

// One event registration; its token is not kept because closing the controller ends them all.
template <class Interface, class Register>
HRESULT subscribe(Register&& add, REFIID iid, typename Handler<Interface>::Body body) {
  auto handler = make_handler<Interface>(iid, std::move(body));
  EventRegistrationToken token{};
  return add(handler.get(), &token);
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

BOOL to_bool(Toggle toggle) { return toggle == Toggle::On ? TRUE : FALSE; }

}  // namespace

std::string page_channel_script() {
  return "Object.defineProperty(window, '" + std::string(kPageChannelObject) +
         "', { value: Object.freeze({ postMessage: function (message) { "
         "window.chrome.webview.postMessage(message); } }) });";
}

HRESULT apply_settings(ICoreWebView2Settings* settings, const BrowserSettings& record) {
  HRESULT result = S_OK;
  auto call = [&result](HRESULT outcome) {
    if (SUCCEEDED(result)) result = outcome;
    return SUCCEEDED(result);
  };
  if (!call(settings->put_IsStatusBarEnabled(FALSE)) ||
      !call(settings->put_AreDefaultContextMenusEnabled(to_bool(record.default_context_menus))) ||
      !call(settings->put_IsZoomControlEnabled(to_bool(record.zoom_keys))) ||
      !call(settings->put_AreDevToolsEnabled(to_bool(record.developer_tools))) ||
      !call(settings->put_IsScriptEnabled(to_bool(record.scripts)))) {
    return result;
  }
  // The user agent and the browser's keyboard shortcuts keep their defaults: the record sets
  // neither. The items below need newer interfaces; a runtime without one skips its item.
  const auto base = ComPtr<ICoreWebView2Settings>::ref(settings);
  if (auto settings4 = base.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
    if (!call(settings4->put_IsGeneralAutofillEnabled(to_bool(record.general_autofill)))) return result;
  }
  if (auto settings5 = base.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
    if (!call(settings5->put_IsPinchZoomEnabled(to_bool(record.zoom_keys)))) return result;
  }
  if (auto settings6 = base.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
    if (!call(settings6->put_IsSwipeNavigationEnabled(to_bool(record.swipe_navigation)))) return result;
  }
  if (auto settings9 = base.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9)) {
    if (!call(settings9->put_IsNonClientRegionSupportEnabled(TRUE))) return result;
  }
  return result;
}

HRESULT add_scheme_filters(ICoreWebView2* webview, const std::vector<HostScheme>& schemes) {
  const auto newer = ComPtr<ICoreWebView2>::ref(webview).query<ICoreWebView2_22>(IID_ICoreWebView2_22);
  for (const auto& scheme : schemes) {
    const std::wstring filter = L"http://" + to_utf16(scheme.name) + L".*";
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

zarn::Result<std::unique_ptr<Browser>> create_browser(HWND parent, BrowserSettings settings,
                                                      const std::wstring& data_folder,
                                                      const EnvironmentFactory& environment_factory) {
  // COM for this thread as a single-threaded apartment; OLE on top for the drop targets. A thread
  // that is already initialised goes on.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)OleInitialize(nullptr);

  auto state = std::make_shared<HostState>();
  state->settings = std::move(settings);
  state->parent = parent;
  HostState& self = *state;
  const BrowserSettings& record = self.settings;
  std::weak_ptr<HostState> weak = state;

  auto container = create_container(parent, record.visible == Toggle::On);
  if (!container) return container.error();
  self.container = container.value();

  // The environment, on the installed runtime, with the profile in the data folder.
  {
    auto channel = std::make_shared<Completion<ICoreWebView2Environment>>();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [channel](HRESULT result, ICoreWebView2Environment* environment) {
          channel->deliver(result, environment);
          return S_OK;
        });
    auto options = make_environment_options(record);
    HRESULT result = environment_factory(data_folder, options.get(), handler.get());
    if (SUCCEEDED(result)) result = wait_until([&] { return channel->done; });
    if (SUCCEEDED(result)) result = channel->outcome;
    if (SUCCEEDED(result)) self.environment = std::move(channel->value);
    if (SUCCEEDED(result) && !self.environment) result = E_POINTER;
    if (FAILED(result)) return failure("creating the environment", result);
  }

  // The controller inside the container window, with the profile kept (no private mode).
  {
    auto channel = std::make_shared<Completion<ICoreWebView2Controller>>();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [channel](HRESULT result, ICoreWebView2Controller* controller) {
          channel->deliver(result, controller);
          return S_OK;
        });
    HRESULT result = S_OK;
    if (auto environment10 = self.environment.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10)) {
      ComPtr<ICoreWebView2ControllerOptions> options;
      result = environment10->CreateCoreWebView2ControllerOptions(options.put());
      if (SUCCEEDED(result) && !options) result = E_POINTER;
      if (SUCCEEDED(result)) result = options->put_IsInPrivateModeEnabled(FALSE);
      if (SUCCEEDED(result)) {
        result = environment10->CreateCoreWebView2ControllerWithOptions(self.container, options.get(), handler.get());
      }
    } else {
      result = self.environment->CreateCoreWebView2Controller(self.container, handler.get());
    }
    if (SUCCEEDED(result)) result = wait_until([&] { return channel->done; });
    if (SUCCEEDED(result)) result = channel->outcome;
    if (SUCCEEDED(result)) self.controller = std::move(channel->value);
    if (SUCCEEDED(result) && !self.controller) result = E_POINTER;
    if (FAILED(result)) return failure("creating the controller", result);
  }

  if (HRESULT result = fit_to_client(parent, self.container, self.controller.get()); FAILED(result)) {
    return failure("sizing the browser", result);
  }
  if (HRESULT result = self.controller->get_CoreWebView2(self.webview.put()); FAILED(result) || !self.webview) {
    return failure("getting the browser", FAILED(result) ? result : E_POINTER);
  }
  ICoreWebView2* webview = self.webview.get();

  {
    ComPtr<ICoreWebView2Settings> browser_settings;
    HRESULT result = webview->get_Settings(browser_settings.put());
    if (SUCCEEDED(result) && !browser_settings) result = E_POINTER;
    if (SUCCEEDED(result)) result = apply_settings(browser_settings.get(), record);
    if (FAILED(result)) return failure("applying the settings", result);
  }

  auto check = [](HRESULT result, std::string_view step) -> std::optional<zarn::Error> {
    if (FAILED(result)) return failure(step, result);
    return std::nullopt;
  };

  // A page called window.close(): the browser goes, the main window stays.
  if (auto error = check(subscribe<ICoreWebView2WindowCloseRequestedEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_WindowCloseRequested(handler, token); },
                             IID_ICoreWebView2WindowCloseRequestedEventHandler,
                             [weak](ICoreWebView2*, IUnknown*) {
                               if (auto live = weak.lock()) live->on_close_requested();
                               return S_OK;
                             }),
                         "registering WindowCloseRequested")) {
    return *error;
  }
  if (auto error = check(subscribe<ICoreWebView2DocumentTitleChangedEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_DocumentTitleChanged(handler, token); },
                             IID_ICoreWebView2DocumentTitleChangedEventHandler,
                             [weak](ICoreWebView2* sender, IUnknown*) {
                               auto live = weak.lock();
                               if (!live || !live->settings.callbacks.title || !sender) return S_OK;
                               CoString title;
                               std::string text;
                               if (SUCCEEDED(sender->get_DocumentTitle(title.put())) && to_utf8(title.get(), text)) {
                                 live->settings.callbacks.title(text);
                               }
                               return S_OK;
                             }),
                         "registering DocumentTitleChanged")) {
    return *error;
  }
  if (auto error = check(subscribe<ICoreWebView2ContentLoadingEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_ContentLoading(handler, token); },
                             IID_ICoreWebView2ContentLoadingEventHandler,
                             [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                               auto live = weak.lock();
                               if (live && live->settings.callbacks.load) {
                                 live->settings.callbacks.load(LoadEvent::Started, live->shell_url(live->source()));
                               }
                               return S_OK;
                             }),
                         "registering ContentLoading")) {
    return *error;
  }
  if (auto error = check(subscribe<ICoreWebView2NavigationCompletedEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_NavigationCompleted(handler, token); },
                             IID_ICoreWebView2NavigationCompletedEventHandler,
                             [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                               auto live = weak.lock();
                               if (!live) return S_OK;
                               const std::string url = live->shell_url(live->source());
                               BOOL success = TRUE;
                               if (args && SUCCEEDED(args->get_IsSuccess(&success))) {
                                 live->report_trouble(success ? BrowserTrouble::LoadSucceeded : BrowserTrouble::LoadFailed,
                                                      url);
                               }
                               if (live->settings.callbacks.load) live->settings.callbacks.load(LoadEvent::Finished, url);
                               if (live->start_after_blank && url == "about:blank") {
                                 live->start_after_blank = false;
                                 (void)live->navigate(live->settings.url);
                               }
                               return S_OK;
                             }),
                         "registering NavigationCompleted")) {
    return *error;
  }
  if (auto error = check(subscribe<ICoreWebView2NavigationStartingEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_NavigationStarting(handler, token); },
                             IID_ICoreWebView2NavigationStartingEventHandler,
                             [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                               auto live = weak.lock();
                               return live && args ? live->on_navigation_starting(args) : S_OK;
                             }),
                         "registering NavigationStarting")) {
    return *error;
  }
  // No new-window decision: the request is handled with no window, so window.open yields null.
  if (auto error = check(subscribe<ICoreWebView2NewWindowRequestedEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_NewWindowRequested(handler, token); },
                             IID_ICoreWebView2NewWindowRequestedEventHandler,
                             [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                               return args ? args->put_Handled(TRUE) : S_OK;
                             }),
                         "registering NewWindowRequested")) {
    return *error;
  }
  install_task_subclass(self.container);

  if (auto error = check(add_script(webview, page_channel_script()), "adding the page channel object")) return *error;
  if (auto error = check(subscribe<ICoreWebView2WebMessageReceivedEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_WebMessageReceived(handler, token); },
                             IID_ICoreWebView2WebMessageReceivedEventHandler,
                             [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                               auto live = weak.lock();
                               return live && args ? live->on_web_message(args) : S_OK;
                             }),
                         "registering WebMessageReceived")) {
    return *error;
  }
  if (auto error = check(add_scheme_filters(webview, record.schemes), "adding the host-scheme filters")) return *error;
  if (auto error = check(subscribe<ICoreWebView2WebResourceRequestedEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_WebResourceRequested(handler, token); },
                             IID_ICoreWebView2WebResourceRequestedEventHandler,
                             [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                               auto live = weak.lock();
                               return live && args ? live->on_resource_request(args) : S_OK;
                             }),
                         "registering WebResourceRequested")) {
    return *error;
  }
  for (const auto& script : record.initialization_scripts) {
    if (auto error = check(add_script(webview, script), "adding an initialization script")) return *error;
  }
  if (auto error = check(subscribe<ICoreWebView2ProcessFailedEventHandler>(
                             [webview](auto* handler, auto* token) { return webview->add_ProcessFailed(handler, token); },
                             IID_ICoreWebView2ProcessFailedEventHandler,
                             [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                               COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                               if (auto live = weak.lock(); live && args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                                 live->report_trouble(BrowserTrouble::ProcessFailed, std::to_string(static_cast<int>(kind)));
                               }
                               return S_OK;
                             }),
                         "registering ProcessFailed")) {
    return *error;
  }

  if (auto error = check(self.navigate(record.url), "navigating to the first address")) return *error;

  install_main_subclass(parent, self.controller.get());
  self.main_subclassed = true;

  if (auto error = check(self.controller->put_IsVisible(to_bool(record.visible)), "showing the browser")) return *error;
  if (record.focused == Toggle::On) {
    if (auto error = check(self.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "focusing the browser")) {
      return *error;
    }
  }

  // Files dragged onto the page go to the window shell, never to the page.
  if (record.callbacks.drag) {
    if (auto controller4 = self.controller.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
      if (auto error = check(controller4->put_AllowExternalDrop(FALSE), "turning off external drops")) return *error;
    }
    self.drop_windows = register_drop_targets(self.container, [weak](const DragNotice& notice) {
      if (auto live = weak.lock()) live->on_drag(notice);
    });
  }

  return std::unique_ptr<Browser>(new Host(std::move(state), data_folder));
}

}  // namespace browser_host::webview2

namespace browser_host {

zarn::Result<std::unique_ptr<Browser>> Browser::create(HWND parent, BrowserSettings settings) {
  if (!runtime_available()) {
    show_runtime_missing_dialog();
    return zarn::make_error("the WebView2 Runtime is not installed");
  }
  const std::wstring folder = data_folder_path(settings.data_folder_name);
  if (folder.empty()) return zarn::make_error("cannot find the local application data folder");
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder), error);
  if (error) {
    std::string path;
    (void)webview2::to_utf8(folder, path);
    return zarn::make_error("cannot create the browser data folder " + path + ": " + error.message());
  }
  return webview2::create_browser(
      parent, std::move(settings), folder,
      [](const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        // No browser folder: the installed runtime is used.
        return CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_folder.c_str(), options, done);
      });
}

}  // namespace browser_host
