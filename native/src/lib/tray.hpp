#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/app.hpp"
#include "zarn/outage_alarm.hpp"
#include "zarn/result.hpp"

namespace vigilo {

class Attention;

inline constexpr std::string_view kOpenItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";

inline constexpr std::string_view kNotConnectedLine = "Not connected \u2014 retrying";
inline constexpr std::string_view kNotConnectedTitle = "Corlith Tessaly is not connected";
inline constexpr std::string_view kNoBrowserLine = "Browser runtime not working \u2014 retrying";
inline constexpr std::string_view kNoBrowserTitle = "Corlith Tessaly cannot start its browser";
inline constexpr std::string_view kNotWatchingLine = "Not watching for alerts";
inline constexpr std::string_view kNotWatchingTitle = "Corlith Tessaly is not watching for alerts";
inline constexpr std::string_view kNoSandboxLine = "Page sandbox unavailable on this computer";

enum class PageSandboxState { On, Missing };

// The tooltip: the product name, with a line while the page is not being watched and one while the
// page runs without its sandbox (or, where a policy requires it, cannot run).
std::string tray_tooltip(zarn::Connection connection, PageSandboxState sandbox = PageSandboxState::On);

// The notification's text: what the outage means, the server (never its credentials), and that
// nothing needs doing.
std::string not_connected_body(std::string_view server);

// The notification's text while the embedded browser cannot start: the runtime by the name IT knows
// it by (runtime), that the alert server is not at fault, and whom to tell if it lasts. It names no
// server, so the server is not where anyone looks.
std::string no_browser_body(std::string_view runtime);

// The notification's text while the server may answer but the alert page's monitor does not poll:
// why, in plain words, and what the user can do.
std::string not_watching_body(zarn::Connection connection, PageSandboxState sandbox = PageSandboxState::On);

// Carries the main window's connection state to the tray icon: the tooltip at once, and for a longer
// outage the not-watching icon, one desktop notification and the window brought up
// (zarn/outage_alarm.hpp), and to the system log: not watching, with the reason, and watching again.
// The icon is made before the window is built; an icon attached later starts with the state reported
// so far. browser_runtime names the engine's runtime in what is said while it cannot start. Main
// thread only.
class TrayStatus : public std::enable_shared_from_this<TrayStatus> {
 public:
  TrayStatus(zarn::App app, std::shared_ptr<Attention> attention, std::string_view browser_runtime);
  void set_connection(zarn::Connection connection, std::string_view reason);
  void attach(zarn::TrayIcon icon);
  // The browser host said, once at start, that the page sandbox cannot start (line: why, in its
  // words): a tooltip line and a system-log warning. Where a policy requires the sandbox, the page
  // is reported not watched as well, and the notification says why.
  void sandbox_missing(std::string_view line);
  zarn::Connection connection() const { return m_connection; }
  PageSandboxState sandbox() const { return m_sandbox; }

 private:
  void show_look();
  void set_timer();

  zarn::App m_app;
  std::shared_ptr<Attention> m_attention;
  std::string m_browser_runtime;
  zarn::Connection m_connection = zarn::Connection::Connected;
  PageSandboxState m_sandbox = PageSandboxState::On;
  zarn::TrayLook m_look = zarn::TrayLook::Watching;
  std::optional<zarn::TrayIcon> m_icon;
  zarn::OutageAlarm m_alarm;
  // Only the latest timer acts; earlier ones find the number changed.
  unsigned m_timer_number = 0;
};

// The tray menu: Open, then Quit.
zarn::Result<zarn::Menu> create_tray_menu(const zarn::App& app);

// The tray icon in the notification area, with the tray menu and both handlers.
zarn::Result<zarn::TrayIcon> create_tray_icon(const zarn::App& app, zarn::Menu menu,
                                              const std::shared_ptr<TrayStatus>& status);

void on_tray_menu_event(const zarn::App& app, std::string_view item_id);
void on_tray_icon_event(const zarn::TrayIcon& icon, const zarn::TrayIconEvent& event);

}  // namespace vigilo
