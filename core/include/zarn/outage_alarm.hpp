#pragma once

// Makes "not watching" seen rather than found. While the client is not connected only the tray's
// tooltip says so, and nobody hovers over a tray icon; so a longer outage changes the icon itself,
// a still longer one raises one desktop notification, and one longer still brings the window (with
// the not-connected page) up, since an icon or a notification can be out of sight. Each happens once
// per outage. Brief retries change nothing, so the icon does not flicker. Portable and clock-free like PageRecovery: every event carries the time, and the
// host keeps one timer set to next_deadline().

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/page_recovery.hpp"

namespace zarn {

enum class TrayLook { Watching, NotWatching };

struct OutageActions {
  std::function<void(TrayLook)> tray_look;
  // Raise the one notification of this outage; withdraw it once the page is back.
  std::function<void()> notify;
  std::function<void()> withdraw;
  // The two lines of the system log: not watching for kIconAfter, with the latest reason, and
  // watching again after such an outage, with how long it lasted. Brief outages write neither.
  std::function<void(std::string_view reason)> not_watching;
  std::function<void(RecoveryClock::duration outage)> watching_again;
  // Bring the window up, not pinned: once per outage, kWindowAfter into it.
  std::function<void()> show_window;
};

class OutageAlarm {
 public:
  static constexpr std::chrono::seconds kIconAfter{30};
  static constexpr std::chrono::seconds kNotifyAfter{60};
  static constexpr std::chrono::seconds kWindowAfter{300};

  explicit OutageAlarm(OutageActions actions);

  // reason says why the page is not there, while Retrying; the latest one is the one logged.
  void connection(Connection connection, RecoveryClock::time_point now, std::string_view reason = {});
  void on_time(RecoveryClock::time_point now);
  std::optional<RecoveryClock::time_point> next_deadline() const;

 private:
  OutageActions m_actions;
  std::optional<RecoveryClock::time_point> m_since;  // the start of the outage, while there is one
  std::string m_reason;
  bool m_icon_changed = false;
  bool m_notified = false;
  bool m_window_shown = false;
};

}  // namespace zarn
