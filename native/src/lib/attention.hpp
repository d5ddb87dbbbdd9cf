#pragma once

// What reaches a person who was not looking at the window when it mattered. Each alert also leaves a
// desktop notification that names it, in the notification list where it can be found later; what
// came while the person was away is in front of them when they come back (away_policy.hpp); and a
// long outage brings the window with the not-connected page up. Main thread only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "away_policy.hpp"
#include "notified_alerts.hpp"
#include "zarn/app.hpp"

namespace vigilo {

inline constexpr std::string_view kAlertNotificationTitle = "New alert";

class Attention {
 public:
  void attach(zarn::TrayIcon icon) { m_icon = std::move(icon); }

  // After the alert's own escalation (window, pin, log line): its notification, the first time the
  // name is announced; and a note for the person's return while they are away.
  void alert(std::string_view name);
  void presence(const zarn::App& app, zarn::Presence presence);
  // The client has not been watching for a long while: the window comes up, not pinned, now or on the
  // person's return.
  void outage_window(const zarn::App& app);
  // Watching again: an outage window still waiting for the return is no longer news.
  void watching_again() { m_away.watching_again(); }

 private:
  std::optional<zarn::TrayIcon> m_icon;
  NotifiedAlerts m_notified;
  AwayPolicy m_away;
};

}  // namespace vigilo
