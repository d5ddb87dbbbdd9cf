#include "attention.hpp"

#include <utility>

#include "application.hpp"
#include "state_log.hpp"

namespace vigilo {

void Attention::alert(std::string_view name) {
  m_away.alert();
  std::string shown = single_line(name);
  if (!m_notified.first_time(shown) || !m_icon) return;
  (void)m_icon->notify_alert(std::string(kAlertNotificationTitle), std::move(shown));
}

void Attention::presence(const zarn::App& app, zarn::Presence presence) {
  const AwayPolicy::OnReturn on_return = m_away.presence(presence);
  if (on_return == AwayPolicy::OnReturn::Nothing) return;
  std::optional<zarn::Window> shown = bring_forward(app);
  if (!shown) return;
  // The person may go straight back to another window: only the pin keeps the alert above it. Where
  // the system refuses the foreground, the taskbar button says where to look.
  if (on_return == AwayPolicy::OnReturn::PinnedWindow) pin_on_top(app, *shown);
  (void)shown->request_attention();
}

void Attention::outage_window(const zarn::App& app) {
  if (m_away.outage_window()) (void)bring_forward(app);
}

}  // namespace vigilo
