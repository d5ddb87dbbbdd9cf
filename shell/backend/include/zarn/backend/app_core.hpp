#pragma once

// The application core the toolkit backends share. It holds what a running application is apart from
// its event loop: work posted from any thread and carried out on the main thread in posting order,
// the windows, the adopted add-ons and resources and their clean-up, and the way window events and
// page commands reach the application's handlers. A backend runs it with its own Toolkit.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/app.hpp"
#include "zarn/backend/toolkit.hpp"
#include "zarn/http.hpp"

namespace zarn::backend {

// What every backend's window has; each backend's Window::Impl adds its native window and browser.
struct WindowCore {
  WindowCore(std::string window_label, std::weak_ptr<App::Impl> owner)
      : label(std::move(window_label)), app(std::move(owner)) {}
  virtual ~WindowCore() = default;
  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;

  // A handle to this window, for the application's handlers.
  virtual Window handle() = 0;
  // Main thread: takes the browser and the window down.
  virtual void destroy() = 0;
  // On the main thread: op at once. Elsewhere: posted to the main loop, and run there while the window
  // lives. Fails when the window or the loop has gone.
  Result<void> run(std::function<Result<void>()> op);
  // Main thread: whether the application's navigation hook lets the top level go to url.
  bool allows_navigation(std::string_view url) const {
    return !navigation || navigation(url) != NavigationDecision::Cancel;
  }

  const std::string label;
  const std::weak_ptr<App::Impl> app;
  std::atomic<bool> alive{true};
  // Main thread only.
  NavigationHook navigation;
};

// The handlers of the two schemes every window's browser serves, in the shell's own terms: the
// application's own pages, and the command bridge. A backend hands them to its browser host as they
// are.
struct WindowSchemes {
  std::function<void(HttpRequest, Respond)> assets;
  std::function<void(HttpRequest, Respond)> bridge;
  // The bridge's checks that need no body; the host runs them before it reads one.
  std::function<std::optional<HttpResponse>(const HttpRequest&)> bridge_screen;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  // Call on the main thread: the toolkit's main thread is the application's.
  static std::shared_ptr<App::Impl> create(Context context, std::unique_ptr<Toolkit> toolkit);
  AppCore(Context context, std::unique_ptr<Toolkit> toolkit);
  virtual ~AppCore() = default;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Any thread.
  bool is_main_thread() const { return m_toolkit->is_main_thread(); }
  // Runs task on the main thread: at once when called there, else queued and run in posting order.
  // Fails once the run loop has ended or cannot be reached.
  Result<void> post(std::function<void()> task);
  // Like post, but always queued, also from the main thread.
  Result<void> defer(std::function<void()> task);
  std::optional<Window> find_window(std::string_view label) const;
  // Keeps resource alive until clean-up, where resources go in reverse order of adoption (after the
  // windows), e.g. so a tray icon leaves the notification area before the process ends.
  void adopt(std::shared_ptr<void> resource);
  const Context& context() const { return m_context; }
  App make_app();
  Toolkit& toolkit() const { return *m_toolkit; }

  // Main thread only.
  // A tray icon's way of saying whether a notification area shows it right now.
  void add_tray_probe(std::function<bool()> shown) { m_tray_probes.push_back(std::move(shown)); }
  bool tray_shown() const;
  void add_window(std::shared_ptr<WindowCore> window);
  void remove_window(const WindowCore* window);
  void emit_window_event(WindowCore& window, WindowEvent& event);
  void dispatch_command(InvokeMessage message, InvokeResolver resolver);
  // The scheme handlers of the window labelled label: the calling window of a bridge request is
  // always the window whose browser made it, never taken from the request itself.
  WindowSchemes schemes_for(std::string label);
  // What every document of a window gets at its start, in this order: the application's global
  // scripts, then the window's own.
  std::vector<std::string> initialization_scripts(const std::vector<std::string>& window_scripts) const;
  // The toolkit calls it on the main thread once woken: runs the queued work in posting order.
  void drain();
  // Runs the loop until exit is requested; yields the requested code, or an error when the loop fails.
  Result<int> run_loop();
  void request_exit(int code);
  // Destroys every window, then releases adopted resources in reverse order. Idempotent.
  void cleanup();

  // Main thread: hands the session's presence to the application's handler.
  void emit_presence(Presence presence);

  CommandHandler invoke_handler;
  WindowEventHandler window_event_handler;
  PresenceHandler presence_handler;

 private:
  Result<void> enqueue(std::function<void()> task);

  Context m_context;
  std::unique_ptr<Toolkit> m_toolkit;
  int m_exit_code = 0;
  bool m_exit_requested = false;
  bool m_cleaned_up = false;
  std::vector<std::function<bool()>> m_tray_probes;  // main thread only

  mutable std::mutex m_mutex;  // guards the fields below
  std::deque<std::function<void()>> m_queue;
  bool m_drain_scheduled = false;
  bool m_loop_ended = false;
  std::vector<std::shared_ptr<WindowCore>> m_windows;
  std::vector<std::shared_ptr<void>> m_resources;
};

// Builds the application from what the builder collected and runs it on toolkit: the add-ons in
// registration order, then the toolkit's start, the setup hook and the loop. The caller has set up
// the toolkit's library.
Result<int> run_app(Builder::Impl builder, Context context, std::unique_ptr<Toolkit> toolkit);

}  // namespace zarn::backend

namespace zarn {

struct App::Impl final : backend::AppCore {
  using AppCore::AppCore;
};

struct Builder::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler invoke_handler;
  SetupHook setup;
  WindowEventHandler window_event_handler;
  PresenceHandler presence_handler;
};

}  // namespace zarn
