#include "tray.hpp"

#include <string>

#include "application.hpp"
#include "vigilo/config.hpp"

namespace vigilo {

namespace {

// Show, then focus; each outcome is ignored and neither keeps the other from being asked.
void bring_forward(const zarn::App& app) {
  std::optional<zarn::Window> window = app.get_window(kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace

zarn::Result<zarn::Menu> create_tray_menu(const zarn::App& app) {
  auto open = zarn::MenuItem::create(app, std::string(kOpenItemId), "Open", zarn::Enabled::Yes, std::nullopt);
  if (!open) return open.error();
  auto quit = zarn::MenuItem::create(app, std::string(kQuitItemId), "Quit", zarn::Enabled::Yes, std::nullopt);
  if (!quit) return quit.error();
  return zarn::Menu::with_items(app, {std::move(*open), std::move(*quit)});
}

std::string tray_tooltip(zarn::Connection connection) {
  std::string text(kProductName);
  if (connection == zarn::Connection::Retrying) text += "\n" + std::string(kNotConnectedLine);
  return text;
}

void TrayStatus::set_connection(zarn::Connection connection) {
  m_connection = connection;
  if (m_icon) (void)m_icon->set_tooltip(tray_tooltip(connection));
}

void TrayStatus::attach(zarn::TrayIcon icon) { m_icon = std::move(icon); }

zarn::Result<zarn::TrayIcon> create_tray_icon(const zarn::App& app, zarn::Menu menu,
                                              const std::shared_ptr<TrayStatus>& status) {
  std::optional<zarn::Icon> icon = app.default_window_icon();
  if (!icon) return zarn::make_error("the application has no default window icon for the tray");
  auto built = zarn::TrayIconBuilder()
      .tooltip(tray_tooltip(status->connection()))
      .menu(std::move(menu))
      .icon(*icon)
      .on_menu_event(&on_tray_menu_event)
      .on_tray_icon_event(&on_tray_icon_event)
      .build(app);
  if (built) status->attach(built.value());
  return built;
}

void on_tray_menu_event(const zarn::App& app, std::string_view item_id) {
  if (item_id == kOpenItemId) {
    bring_forward(app);
  } else if (item_id == kQuitItemId) {
    // When the run loop can no longer be told, end here, still cleanly and still with 0.
    if (!app.exit(0)) app.cleanup_and_exit(0);
  }
}

void on_tray_icon_event(const zarn::TrayIcon& icon, const zarn::TrayIconEvent& event) {
  // Only the press of the left button acts; its release opens the menu, which the shell does.
  if (event.kind == zarn::TrayEventKind::Click && event.button == zarn::MouseButton::Left &&
      event.state == zarn::MouseButtonState::Down) {
    bring_forward(icon.app());
  }
}

}  // namespace vigilo
