#include "zarn/outage_alarm.hpp"

#include <utility>

namespace zarn {

OutageAlarm::OutageAlarm(OutageActions actions) : m_actions(std::move(actions)) {}

void OutageAlarm::connection(Connection connection, RecoveryClock::time_point now, std::string_view reason) {
  if (connection != Connection::Connected) {
    // Further retries belong to the outage already counting.
    if (!m_since) m_since = now;
    if (!reason.empty()) m_reason = reason;
    on_time(now);
    return;
  }
  const auto since = m_since;
  m_since.reset();
  m_reason.clear();
  if (m_icon_changed) {
    m_icon_changed = false;
    if (m_actions.tray_look) m_actions.tray_look(TrayLook::Watching);
    if (m_actions.watching_again && since) m_actions.watching_again(now - *since);
  }
  if (m_notified) {
    m_notified = false;
    if (m_actions.withdraw) m_actions.withdraw();
  }
  m_window_shown = false;
}

void OutageAlarm::on_time(RecoveryClock::time_point now) {
  if (!m_since) return;
  if (!m_icon_changed && now - *m_since >= kIconAfter) {
    m_icon_changed = true;
    if (m_actions.tray_look) m_actions.tray_look(TrayLook::NotWatching);
    if (m_actions.not_watching) m_actions.not_watching(m_reason);
  }
  if (!m_notified && now - *m_since >= kNotifyAfter) {
    m_notified = true;
    if (m_actions.notify) m_actions.notify();
  }
  if (!m_window_shown && now - *m_since >= kWindowAfter) {
    m_window_shown = true;
    if (m_actions.show_window) m_actions.show_window();
  }
}

std::optional<RecoveryClock::time_point> OutageAlarm::next_deadline() const {
  if (!m_since) return std::nullopt;
  if (!m_icon_changed) return *m_since + kIconAfter;
  if (!m_notified) return *m_since + kNotifyAfter;
  if (!m_window_shown) return *m_since + kWindowAfter;
  return std::nullopt;
}

}  // namespace zarn
