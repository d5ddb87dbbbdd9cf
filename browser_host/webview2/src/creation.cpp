// Creating the browser: the environment, the controller, its settings and subscriptions; and
// creating it again after its process ended or the page closed it.

#include <ole2.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "drop_target.hpp"
#include "host_state.hpp"
#include "window.hpp"

namespace browser_host::webview2 {

BOOL to_bool(Toggle toggle) { return toggle == Toggle::On ? TRUE : FALSE; }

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

// "WebView creation fails with HRESULT_FROM_WIN32(ERROR_INVALID_STATE) if a running instance using
// the same user data folder exists, and the Environment objects have different EnvironmentOptions",
// and the runtime asks that creation is not retried then: the same folder fails for as long as that
// browser runs, which may be another client version's in the same user's other session for the rest
// of the day. The tries after it use a folder of this session's own; the login held in the shared
// folder is not in it, so the page may ask for it again.
void leave_shared_data_folder(HostState& self, HRESULT result) {
  if (result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) return;
  if (self.separate_data_folder) {
    self.log("a browser of other settings holds this session's own data folder too; it is tried again later");
    return;
  }
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
  self.data_folder += L".session-" + std::to_wstring(session);
  self.separate_data_folder = true;
  std::string folder;
  (void)to_utf8(self.data_folder, folder);
  self.log("a browser of other settings holds the data folder; the browser is tried again in " + folder);
}

std::optional<zarn::Error> build_browser(HostState& self) {
  const BrowserSettings& record = self.settings;
  const HWND parent = self.parent;
  std::weak_ptr<HostState> weak = self.weak_from_this();
  // The runtime may accept a creation and never complete it: "a user data folder is only able to be
  // used by one browser process at a time", and another one may hold it (the same user's second
  // remote session, a crashed client's browser still ending). Such a creation counts as failed once
  // its time is up, and is tried again on a new environment like any other. Each time-out in a row
  // doubles the next one's time, up to eight times, so a machine merely that slow still gets its
  // browser.
  const auto limit = self.creation_limit * (1 << std::min(self.creation_timeouts, 3u));
  auto wait = [&self, limit](auto& channel) {
    const HRESULT waited = wait_until([&] { return channel->done; }, limit);
    if (waited == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) {
      channel->abandoned = true;
      ++self.creation_timeouts;
    }
    return waited;
  };

  // The environment, on the installed runtime, with the profile in the data folder.
  {
    auto channel = std::make_shared<Completion<ICoreWebView2Environment>>();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [channel](HRESULT result, ICoreWebView2Environment* environment) {
          if (!channel->abandoned) channel->deliver(result, environment);
          return S_OK;
        });
    auto options = make_environment_options(record);
    HRESULT result = self.environment_factory(self.data_folder, options.get(), handler.get());
    if (SUCCEEDED(result)) result = wait(channel);
    if (SUCCEEDED(result)) result = channel->outcome;
    if (SUCCEEDED(result)) self.environment = std::move(channel->value);
    if (SUCCEEDED(result) && !self.environment) result = E_POINTER;
    if (FAILED(result)) {
      leave_shared_data_folder(self, result);
      return failure("creating the environment", result);
    }
    self.requests->attach(self.environment);
  }

  // The controller inside the container window, with the profile kept (no private mode).
  {
    auto channel = std::make_shared<Completion<ICoreWebView2Controller>>();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [channel](HRESULT result, ICoreWebView2Controller* controller) {
          // A controller that comes after its creation was given up would hold a browser no one uses
          // in the container, beside the one tried since.
          if (channel->abandoned) {
            if (SUCCEEDED(result) && controller) controller->Close();
            return S_OK;
          }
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
    if (SUCCEEDED(result)) result = wait(channel);
    if (SUCCEEDED(result)) result = channel->outcome;
    if (SUCCEEDED(result)) self.controller = std::move(channel->value);
    if (SUCCEEDED(result) && !self.controller) result = E_POINTER;
    if (FAILED(result)) {
      leave_shared_data_folder(self, result);
      return failure("creating the controller", result);
    }
  }
  self.creation_timeouts = 0;

  if (HRESULT result = fit_to_client(parent, self.container, self.controller.get()); FAILED(result)) {
    return failure("sizing the browser", result);
  }
  if (HRESULT result = self.controller->get_CoreWebView2(self.webview.put()); FAILED(result) || !self.webview) {
    return failure("getting the browser", FAILED(result) ? result : E_POINTER);
  }

  {
    ComPtr<ICoreWebView2Settings> browser_settings;
    HRESULT result = self.webview->get_Settings(browser_settings.put());
    if (SUCCEEDED(result) && !browser_settings) result = E_POINTER;
    if (SUCCEEDED(result)) result = apply_settings(browser_settings.get(), record);
    if (FAILED(result)) return failure("applying the settings", result);
  }

  if (auto error = subscribe_events(self)) return *error;

  auto check = [](HRESULT result, std::string_view step) -> std::optional<zarn::Error> {
    if (FAILED(result)) return failure(step, result);
    return std::nullopt;
  };
  if (auto error = check(self.navigate(record.url), "navigating to the first address")) return *error;

  install_main_subclass(parent, self.controller.get());
  self.main_subclassed = true;
  self.power.resumed = [weak] {
    DWORD flags = 0;
    auto live = weak.lock();
    if (live && live->page) live->page->resumed(InternetGetConnectedState(&flags, 0) ? zarn::Network::Up : zarn::Network::Down);
  };
  install_power_subclass(parent, &self.power);
  self.power_subclassed = true;
  // The main window's state as it is once the caller is done with it: a window about to be shown
  // is not sent to the low level first, and a browser made again while the window is in the tray
  // goes there at once.
  (void)post_task(self.container, [weak] {
    auto live = weak.lock();
    if (live && live->controller) follow_window_state(live->parent, live->controller.get());
  });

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

  return std::nullopt;
}

// After the browser's process ended: a new browser in the same container, which loads the start
// address as at creation. A failure is retried by the recovery policy like a failed load.
void HostState::rebuild() {
  release_browser();
  browser_gone = false;
  if (auto error = build_browser(*this)) {
    release_browser();
    browser_gone = true;
    if (page && page->recovers()) {
      (void)page->load_failed(settings.url, zarn::LoadFailure::Browser, error->message);
    } else {
      log("the browser could not be started again: " + error->message);
    }
  }
}

// After the page closed the browser: a new container and a new browser in the main window, which
// loads the start address as at creation.
bool HostState::recreate() {
  if (container && IsWindow(container)) return false;
  auto made = create_container(parent, settings.visible == Toggle::On);
  if (!made) {
    log("the browser could not be created again: " + made.error().message);
    return false;
  }
  container = made.value();
  // The new container takes over all the old one carried: posted tasks (a second close of the page
  // among them), late answers from other threads, and the network notices.
  install_task_subclass(container);
  if (requests) requests->move_to(container);
  if (page && page->recovers()) watch_network();
  browser_gone = false;
  if (auto error = build_browser(*this)) {
    log("the browser could not be created again: " + error->message);
    release_browser();
    DestroyWindow(container);
    container = nullptr;
    return false;
  }
  return true;
}

zarn::Result<std::unique_ptr<Browser>> create_browser(HWND parent, BrowserSettings settings,
                                                      const std::wstring& data_folder,
                                                      const EnvironmentFactory& environment_factory,
                                                      std::chrono::milliseconds creation_limit,
                                                      std::chrono::milliseconds display_wake_after) {
  // COM for this thread as a single-threaded apartment; OLE on top for the drop targets. A thread
  // that is already initialised goes on.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)OleInitialize(nullptr);

  auto state = std::make_shared<HostState>();
  state->settings = std::move(settings);
  state->parent = parent;
  state->data_folder = data_folder;
  state->environment_factory = environment_factory;
  state->creation_limit = creation_limit;
  state->power.display_wake_after = display_wake_after;

  auto container = create_container(parent, state->settings.visible == Toggle::On);
  if (!container) return container.error();
  state->container = container.value();
  // Tasks and the page host's timers run through the container from now on, whether or not a browser
  // comes up in it.
  install_task_subclass(state->container);
  state->page = std::make_unique<PageHost>(state->settings, *state);
  state->requests = std::make_shared<SchemeRequests>(state->settings.schemes, state->container);
  // A page being retried loads at once when the network comes back, not at its next try.
  if (state->page->recovers()) state->watch_network();
  if (auto error = build_browser(*state)) {
    // An installed runtime that cannot start now (it failed to start, too many old versions fill the
    // disk, its folder is locked) may start a little later. Ending here would leave no window and no
    // tray until the next logon; the window stays, shows that it is not watching, and a browser on a
    // new environment is tried again with the recovery's back-off, as after a lost browser process.
    if (!state->page->recovers()) return *error;
    state->release_browser();
    state->browser_gone = true;
    state->log("the browser could not be started: " + error->message);
    (void)state->page->load_failed(state->settings.url, zarn::LoadFailure::Browser, error->message);
  }
  return make_host(std::move(state));
}

}  // namespace browser_host::webview2

namespace browser_host {

zarn::Result<std::unique_ptr<Browser>> Browser::create(HWND parent, BrowserSettings settings) {
  if (!runtime_available()) {
    show_runtime_missing_dialog();
    return zarn::lasting_error("the WebView2 Runtime is not installed");
  }
  const std::wstring folder = data_folder_path(settings.data_folder_name);
  if (folder.empty()) return zarn::make_error("cannot find the local application data folder");
  return webview2::create_browser(
      parent, std::move(settings), folder,
      [](const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        // Made with every environment: a folder that cannot be made now (a full disk) is a creation
        // failure like the runtime's own, tried again later.
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(user_data_folder), error);
        if (error) {
          std::string path;
          (void)webview2::to_utf8(user_data_folder, path);
          std::fprintf(stderr, "cannot create the browser data folder %s: %s\n", path.c_str(), error.message().c_str());
          std::fflush(stderr);
          return error.category() == std::system_category() ? HRESULT_FROM_WIN32(static_cast<DWORD>(error.value()))
                                                               : E_FAIL;
        }
        // No browser folder: the installed runtime is used.
        return CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_folder.c_str(), options, done);
      });
}

}  // namespace browser_host
