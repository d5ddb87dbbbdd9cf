#pragma once

// The window shell's application API. Declared here, portable; each platform backend
// (shell/<platform>) defines it. Every window, menu and tray operation may be called from any thread:
// on the main thread it takes effect before it returns, from elsewhere it is posted to the main loop
// and carried out there in the order requested.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/context.hpp"
#include "zarn/http.hpp"
#include "zarn/invoke.hpp"
#include "zarn/page_recovery.hpp"
#include "zarn/result.hpp"
#include "zarn/url.hpp"

namespace zarn {

class App;
class Window;

enum class AlwaysOnTop { Off, On };
enum class NavigationDecision { Allow, Cancel };
enum class Enabled { No, Yes };

enum class WindowEventKind { CloseRequested, Resized, Moved, Focused, Unfocused, Destroyed };

// Whether the person at the session can see its screen: Away while the session is locked,
// disconnected (a remote session) or switched away from (another user's session in front).
enum class Presence { Here, Away };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : m_kind(kind) {}
  WindowEventKind kind() const { return m_kind; }
  // Only meaningful for CloseRequested: the window is then neither closed nor destroyed.
  void prevent_close() { m_close_prevented = true; }
  bool close_prevented() const { return m_close_prevented; }

 private:
  WindowEventKind m_kind;
  bool m_close_prevented = false;
};

// An add-on, initialised in registration order while the application is built, before the run loop
// starts and before the setup hook runs.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> initialize(App& app) = 0;
};

// Where this platform's pages reach the shell's own schemes: the backend that maps the schemes says,
// so the page script and the permission check can never disagree with what the backend intercepts.
PageAddresses page_addresses();

using CommandHandler = std::function<void(App&, InvokeMessage, InvokeResolver)>;
using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using HandoffCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using PresenceHandler = std::function<void(App&, Presence)>;

// The single-instance add-on, keyed on the application identifier. The callback runs in the running
// copy, on its main thread, once per second launch.
std::unique_ptr<Plugin> single_instance(HandoffCallback callback);

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Hears, on the main thread, the pages' commands the permission check let through.
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  // Hears, on the main thread, each change of the session's presence as the system reports it. The
  // session counts as Here until the system says otherwise.
  Builder& on_presence(PresenceHandler handler);

  // Builds the application, runs the setup hook and the event loop until an exit is requested.
  // Yields the requested exit code, or the error that kept the application from being built or run.
  // A failing setup hook is fatal inside: the shell prints it and ends the process.
  Result<int> run(Context context) &&;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// A cheap, copyable handle to the running application.
class App {
 public:
  struct Impl;
  explicit App(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

  std::optional<Window> get_window(std::string_view label) const;
  const Context& context() const;
  std::optional<Icon> default_window_icon() const;
  // Main thread. Whether a notification area shows one of the application's tray icons now. Without
  // one, a hidden window could not be reached again.
  bool tray_shown() const;
  // Main thread. Runs task on the main thread once delay has passed, once; never after the run loop
  // has ended.
  Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> task) const;
  // Ends the run loop; run() then yields code. Fails when the loop can no longer be reached.
  Result<void> exit(int code) const;
  // Cleans up what the shell owns (tray icons, windows) and ends the process with code at once.
  [[noreturn]] void cleanup_and_exit(int code) const;

  const std::shared_ptr<Impl>& impl() const { return m_impl; }

 private:
  std::shared_ptr<Impl> m_impl;
};

// A cheap, copyable handle to a window; safe to copy to other threads. Operations on a window that
// has gone report failure.
class Window {
 public:
  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

  const std::string& label() const;
  // The application the window belongs to; nothing once it has gone.
  std::optional<App> app() const;
  Result<void> show() const;
  Result<void> hide() const;
  Result<void> minimize() const;
  Result<void> unminimize() const;
  Result<void> set_focus() const;
  Result<void> set_always_on_top(AlwaysOnTop state) const;
  // Asks for the user's attention until the window has the focus, where the system may refuse it the
  // foreground: the taskbar button flashes (Windows), the urgency hint is set (X11).
  Result<void> request_attention() const;
  // Puts the window on the desktop (workspace, virtual desktop) the user is looking at, never the
  // other way round: the user's desktop does not change. Nothing happens where the system has no such
  // desktops, none can be found out, or the window is on the current one already.
  Result<void> move_to_current_desktop() const;
  // Hands the script to the top-level document without waiting for it to run.
  Result<void> eval(std::string script) const;
  // The address of the document committed at the top level; empty for the initial empty document.
  // Main thread only.
  Result<std::string> top_level_url() const;
  // Replaces whatever the top level shows with an empty document, then loads the window's start
  // address.
  Result<void> load_start_page() const;
  // Replaces the top level with html as a document of the window's start address, so that it has
  // the start address's origin and what it frames from there is first-party; its scripts run as
  // the page's would. The engine starts the load from its main loop, so it may be asked from inside a
  // navigation decision. Fails where the engine cannot give a document of its own an origin.
  Result<void> load_html_at_start(std::string html) const;

  const std::shared_ptr<Impl>& impl() const { return m_impl; }

 private:
  std::shared_ptr<Impl> m_impl;
};

using NavigationHook = std::function<NavigationDecision(std::string_view url)>;
// Whether the page is being watched, and while not, why in plain words.
using ConnectionHandler = std::function<void(Connection, std::string_view reason)>;
using PageLogHandler = std::function<void(PageLog, std::string_view line)>;

class WindowBuilder {
 public:
  WindowBuilder(const App& app, std::string label, Url url);

  WindowBuilder& title(std::string title);
  // Logical pixels; the shell scales them by the monitor's scale factor.
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& initialization_script(std::string script);
  WindowBuilder& on_navigation(NavigationHook hook);
  // Keeps the page watching (zarn/page_recovery.hpp): a failed load shows the application's own
  // not-connected page (not_connected_page: its path on the application's own origin) and is retried,
  // a hung or crashed page is restarted. is_watched_frame names the frames whose failure counts like
  // the top level's; on_connection hears, on the main thread, whether the page is being watched.
  WindowBuilder& recover_page(std::string not_connected_page, std::function<bool(std::string_view url)> is_watched_frame,
                              ConnectionHandler on_connection);
  // Hears, on the main thread, the lines the browser host has for people reading standard error
  // (the page taken away and brought back, its recovery); the shell prints nothing itself.
  WindowBuilder& on_page_log(PageLogHandler handler);

  // Main thread only (the setup hook runs there).
  Result<Window> build();

 private:
  App m_app;
  std::string m_label;
  Url m_url;
  std::optional<std::string> m_title;
  std::optional<std::pair<double, double>> m_inner_size;
  std::vector<std::string> m_scripts;
  NavigationHook m_navigation;
  std::function<bool(std::string_view)> m_watched_frame;
  ConnectionHandler m_on_connection;
  std::string m_not_connected_page;
  PageLogHandler m_on_page_log;
  bool m_recover_page = false;
};

// Menus and the tray icon. Created on the main thread; the shell keeps what a tray icon needs.
class MenuItem {
 public:
  struct Impl;
  static Result<MenuItem> create(const App& app, std::string id, std::string text, Enabled enabled,
                                 std::optional<std::string> accelerator);
  const std::string& id() const;
  const std::shared_ptr<Impl>& impl() const { return m_impl; }

 private:
  explicit MenuItem(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
  std::shared_ptr<Impl> m_impl;
};

class Menu {
 public:
  struct Impl;
  static Result<Menu> with_items(const App& app, std::vector<MenuItem> items);
  const std::shared_ptr<Impl>& impl() const { return m_impl; }

 private:
  explicit Menu(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
  std::shared_ptr<Impl> m_impl;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };
// NotificationClick: the user clicked the notification the icon showed (notify()).
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave, NotificationClick };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Move;
  MouseButton button = MouseButton::Left;        // Click and DoubleClick
  MouseButtonState state = MouseButtonState::Up;  // Click
  double x = 0;
  double y = 0;
};

// Whether the tray icon asks for the user's attention, where the notification area can show that.
enum class TrayAttention { Normal, Needed };

class TrayIcon;
using MenuEventHandler = std::function<void(const App&, std::string_view item_id)>;
using TrayEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

class TrayIcon {
 public:
  struct Impl;
  explicit TrayIcon(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
  App app() const;
  // Replaces the tooltip text; a new line starts a second line. Any thread, like window operations.
  Result<void> set_tooltip(std::string text) const;
  // Replaces the image (the pixels are copied). Needed also says so to notification areas that
  // know such a state (a StatusNotifierItem's NeedsAttention). Any thread.
  Result<void> set_icon(Icon icon, TrayAttention attention) const;
  // A desktop notification from the program: the session's notification service on Linux (none
  // there: one line on standard error instead), the icon's balloon on Windows. A new one replaces
  // the one shown. Any thread.
  Result<void> notify(std::string title, std::string body) const;
  // Takes the notification back if it is still shown.
  Result<void> withdraw_notification() const;
  // A desktop notification of its own for one alert, beside the one notify() shows: never replaced by
  // a later one nor withdrawn, so it stays in the notification list until the user dismisses it. On
  // Windows it is the icon's balloon, which shows one at a time. A click on it is a NotificationClick.
  // Any thread.
  Result<void> notify_alert(std::string title, std::string body) const;
  const std::shared_ptr<Impl>& impl() const { return m_impl; }

 private:
  std::shared_ptr<Impl> m_impl;
};

class TrayIconBuilder {
 public:
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& menu(Menu menu);
  TrayIconBuilder& icon(Icon icon);  // the pixels are copied
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  TrayIconBuilder& on_tray_icon_event(TrayEventHandler handler);
  Result<TrayIcon> build(const App& app);

 private:
  std::optional<std::string> m_tooltip;
  std::optional<Menu> m_menu;
  std::optional<Icon> m_icon;
  MenuEventHandler m_menu_handler;
  TrayEventHandler m_tray_handler;
};

}  // namespace zarn
