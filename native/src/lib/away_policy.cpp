#include "away_policy.hpp"

#include <utility>

namespace vigilo {

void AwayPolicy::alert() {
  if (m_presence == zarn::Presence::Away) m_alert_while_away = true;
}

bool AwayPolicy::outage_window() {
  if (m_presence == zarn::Presence::Here) return true;
  m_window_on_return = true;
  return false;
}

AwayPolicy::OnReturn AwayPolicy::presence(zarn::Presence presence) {
  const zarn::Presence before = std::exchange(m_presence, presence);
  if (before != zarn::Presence::Away || presence != zarn::Presence::Here) return OnReturn::Nothing;
  const bool alert = std::exchange(m_alert_while_away, false);
  const bool window = std::exchange(m_window_on_return, false);
  if (alert) return OnReturn::PinnedWindow;
  return window ? OnReturn::Window : OnReturn::Nothing;
}

}  // namespace vigilo
