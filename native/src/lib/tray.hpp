#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/app.hpp"
#include "zarn/result.hpp"

namespace vigilo {

inline constexpr std::string_view kOpenItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";

inline constexpr std::string_view kNotConnectedLine = "Not connected \u2014 retrying";

// The tooltip: the product name, with a second line while the page is not being watched.
std::string tray_tooltip(zarn::Connection connection);

// Carries the main window's connection state to the tray icon. The window is built, and may report,
// before the icon exists; the icon then starts with the state reported so far. Main thread only.
class TrayStatus {
 public:
  void set_connection(zarn::Connection connection);
  void attach(zarn::TrayIcon icon);
  zarn::Connection connection() const { return m_connection; }

 private:
  zarn::Connection m_connection = zarn::Connection::Connected;
  std::optional<zarn::TrayIcon> m_icon;
};

// The tray menu: Open, then Quit.
zarn::Result<zarn::Menu> create_tray_menu(const zarn::App& app);

// The tray icon in the notification area, with the tray menu and both handlers.
zarn::Result<zarn::TrayIcon> create_tray_icon(const zarn::App& app, zarn::Menu menu,
                                              const std::shared_ptr<TrayStatus>& status);

void on_tray_menu_event(const zarn::App& app, std::string_view item_id);
void on_tray_icon_event(const zarn::TrayIcon& icon, const zarn::TrayIconEvent& event);

}  // namespace vigilo
