#pragma once

#include <string_view>

#include "zarn/app.hpp"
#include "zarn/result.hpp"

namespace vigilo {

inline constexpr std::string_view kOpenItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";

// The tray menu: Open, then Quit.
zarn::Result<zarn::Menu> create_tray_menu(const zarn::App& app);

// The tray icon in the notification area, with the tray menu and both handlers.
zarn::Result<zarn::TrayIcon> create_tray_icon(const zarn::App& app, zarn::Menu menu);

void on_tray_menu_event(const zarn::App& app, std::string_view item_id);
void on_tray_icon_event(const zarn::TrayIcon& icon, const zarn::TrayIconEvent& event);

}  // namespace vigilo
