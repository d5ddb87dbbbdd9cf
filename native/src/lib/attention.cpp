#include "attention.hpp"

#include <utility>

#include "application.hpp"
#include "state_log.hpp"

namespace vigilo {

void Attention::alert(std::string_view name) {
  if (m_presence == zarn::Presence::Away) m_alert_while_away = true;
  std::string shown = single_line(name);
  if (!m_notified.first_time(shown) || !m_icon) return;
  (void)m_icon->notify_alert(std::string(kAlertNotificationTitle), std::move(shown));
}

void Attention::presence(const zarn::App& app, zarn::Presence presence) {
  const zarn::Presence before = std::exchange(m_presence, presence);
  if (before != zarn::Presence::Away || presence != zarn::Presence::Here) return;
  const bool alert = std::exchange(m_alert_while_away, false);
  const bool window = std::exchange(m_window_on_return, false);
  if (!alert && !window) return;
  std::optional<zarn::Window> shown = bring_forward(app);
  if (!shown) return;
  // The person may go straight back to another window: only the pin keeps the alert above it. Where
  // the system refuses the foreground, the taskbar button says where to look.
  if (alert) pin_on_top(app, *shown);
  (void)shown->request_attention();
}

void Attention::outage_window(const zarn::App& app) {
  if (m_presence == zarn::Presence::Away) {
    m_window_on_return = true;
    return;
  }
  (void)bring_forward(app);
}

}  // namespace vigilo
