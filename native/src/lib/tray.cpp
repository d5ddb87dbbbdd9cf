#include "tray.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "application.hpp"
#include "attention.hpp"
#include "state_log.hpp"
#include "vigilo/config.hpp"

namespace vigilo {

zarn::Result<zarn::Menu> create_tray_menu(const zarn::App& app) {
  auto open = zarn::MenuItem::create(app, std::string(kOpenItemId), "Open", zarn::Enabled::Yes, std::nullopt);
  if (!open) return open.error();
  auto quit = zarn::MenuItem::create(app, std::string(kQuitItemId), "Quit", zarn::Enabled::Yes, std::nullopt);
  if (!quit) return quit.error();
  return zarn::Menu::with_items(app, {std::move(*open), std::move(*quit)});
}

std::string tray_tooltip(zarn::Connection connection, PageSandboxState sandbox) {
  std::string text(kProductName);
  if (connection == zarn::Connection::Retrying) {
    text += "\n" + std::string(kNotConnectedLine);
  } else if (connection == zarn::Connection::NoBrowser) {
    text += "\n" + std::string(kNoBrowserLine);
  } else if (connection != zarn::Connection::Connected) {
    text += "\n" + std::string(kNotWatchingLine);
  }
  if (sandbox == PageSandboxState::Missing) text += "\n" + std::string(kNoSandboxLine);
  return text;
}

std::string not_watching_body(zarn::Connection connection, PageSandboxState sandbox) {
  if (sandbox == PageSandboxState::Missing && connection == zarn::Connection::NoPage) {
    return "The page sandbox cannot start on this computer, and its policy requires it, so the alert page is not "
           "loaded.\nAlerts cannot reach this computer. Please tell your IT department.\nClick to open the window.";
  }
  std::string reason = connection == zarn::Connection::NoPage ? "The window has no page"
                                                               : "The alert page is not shown (another page is open)";
  if (connection == zarn::Connection::SignIn) reason += "\nThe page asks for a sign-in: signing in may be needed.";
  return reason + "\nAlerts cannot reach this computer until the alert page is back; the client brings it back by itself."
                  "\nClick to open the window.";
}

std::string not_connected_body(std::string_view server) {
  // A server written with a user name or password shows its host only.
  if (const auto at = server.rfind('@'); at != std::string_view::npos) server.remove_prefix(at + 1);
  return "Alerts cannot reach this computer until the alert server answers again.\nServer: " + std::string(server) +
         "\nThe client keeps retrying by itself.";
}

std::string no_browser_body(std::string_view runtime) {
  return "The embedded browser (" + std::string(runtime) +
         ") cannot start, so alerts cannot reach this computer.\nThe alert server is not at fault. The client "
         "keeps retrying by itself.\nIf this lasts, please tell your IT department.";
}

TrayStatus::TrayStatus(zarn::App app, std::shared_ptr<Attention> attention, std::string_view browser_runtime)
    : m_app(std::move(app)),
      m_attention(std::move(attention)),
      m_browser_runtime(browser_runtime),
      m_alarm({[this](zarn::TrayLook look) {
                 m_look = look;
                 show_look();
               },
               [this] {
                 if (!m_icon) return;
                 if (m_connection == zarn::Connection::Retrying || m_connection == zarn::Connection::Connected) {
                   (void)m_icon->notify(std::string(kNotConnectedTitle), not_connected_body(alert_server()));
                 } else if (m_connection == zarn::Connection::NoBrowser) {
                   (void)m_icon->notify(std::string(kNoBrowserTitle), no_browser_body(m_browser_runtime));
                 } else {
                   (void)m_icon->notify(std::string(kNotWatchingTitle), not_watching_body(m_connection, m_sandbox));
                 }
               },
               [this] {
                 if (m_icon) (void)m_icon->withdraw_notification();
               },
               [](std::string_view reason) { write_state_event(not_watching_event(reason, alert_server())); },
               [](zarn::RecoveryClock::duration outage) {
                 write_state_event(
                     watching_again_event(std::chrono::round<std::chrono::seconds>(outage), alert_server()));
               },
               [this] { m_attention->outage_window(m_app); }}) {}

void TrayStatus::set_connection(zarn::Connection connection, std::string_view reason) {
  m_connection = connection;
  if (m_icon) (void)m_icon->set_tooltip(tray_tooltip(connection, m_sandbox));
  m_alarm.connection(connection, zarn::RecoveryClock::now(), reason);
  if (connection == zarn::Connection::Connected) m_attention->watching_again();
  set_timer();
}

void TrayStatus::sandbox_missing(std::string_view line) {
  m_sandbox = PageSandboxState::Missing;
  if (m_icon) (void)m_icon->set_tooltip(tray_tooltip(m_connection, m_sandbox));
  write_state_event(no_sandbox_event(line, alert_server()));
}

void TrayStatus::attach(zarn::TrayIcon icon) {
  m_icon = std::move(icon);
  if (m_look != zarn::TrayLook::Watching) show_look();
}

void TrayStatus::show_look() {
  if (!m_icon) return;
  const bool watching = m_look == zarn::TrayLook::Watching;
  std::optional<zarn::Icon> image = watching ? m_app.default_window_icon() : not_watching_icon();
  if (!image) return;
  (void)m_icon->set_icon(*image, watching ? zarn::TrayAttention::Normal : zarn::TrayAttention::Needed);
}

void TrayStatus::set_timer() {
  const unsigned number = ++m_timer_number;
  const auto deadline = m_alarm.next_deadline();
  if (!deadline) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - zarn::RecoveryClock::now());
  std::weak_ptr<TrayStatus> weak = weak_from_this();
  (void)m_app.run_after(std::max(wait, std::chrono::milliseconds(0)), [weak, number] {
    auto self = weak.lock();
    if (!self || self->m_timer_number != number) return;
    self->m_alarm.on_time(zarn::RecoveryClock::now());
    self->set_timer();
  });
}

zarn::Result<zarn::TrayIcon> create_tray_icon(const zarn::App& app, zarn::Menu menu,
                                              const std::shared_ptr<TrayStatus>& status) {
  std::optional<zarn::Icon> icon = app.default_window_icon();
  if (!icon) return zarn::make_error("the application has no default window icon for the tray");
  auto built = zarn::TrayIconBuilder()
      .tooltip(tray_tooltip(status->connection(), status->sandbox()))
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
    (void)bring_forward(app);
  } else if (item_id == kQuitItemId) {
    // When the run loop can no longer be told, end here, still cleanly and still with 0.
    if (!app.exit(0)) app.cleanup_and_exit(0);
  }
}

void on_tray_icon_event(const zarn::TrayIcon& icon, const zarn::TrayIconEvent& event) {
  // A click on the not-watching notification shows what is in the window.
  if (event.kind == zarn::TrayEventKind::NotificationClick) {
    (void)bring_forward(icon.app());
    return;
  }
  // Only the press of the left button acts; its release opens the menu, which the shell does.
  if (event.kind == zarn::TrayEventKind::Click && event.button == zarn::MouseButton::Left &&
      event.state == zarn::MouseButtonState::Down) {
    (void)bring_forward(icon.app());
  }
}

}  // namespace vigilo
