#pragma once

// What the person finds when they come back to their session: an alert that arrived while they were
// away (the session locked, disconnected or switched away from) is brought in front of them again,
// pinned; a long outage's window that was due while they were away comes up, not pinned. A lock and
// unlock with nothing in between brings nothing. Portable, no window of its own: Attention carries out
// what it decides.

#include "zarn/app.hpp"

namespace vigilo {

class AwayPolicy {
 public:
  enum class OnReturn { Nothing, Window, PinnedWindow };

  void alert();
  // The window is due to come up for a long outage: whether it comes up now (false: on the return).
  bool outage_window();
  // Watching again: an outage window still waiting for the return is no longer news.
  void watching_again() { m_window_on_return = false; }
  OnReturn presence(zarn::Presence presence);

 private:
  zarn::Presence m_presence = zarn::Presence::Here;
  bool m_alert_while_away = false;
  bool m_window_on_return = false;
};

}  // namespace vigilo
