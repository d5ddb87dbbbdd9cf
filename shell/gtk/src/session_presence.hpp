#pragma once

// Whether the person is at this session, as logind tells it on the system bus: the session's object
// (XDG_SESSION_ID, else the session of this process) is away while its LockedHint is true (the screen
// is locked) or its Active is false (another session is in front, or the seat is switched away).
// Without a system bus or logind the session simply stays present. Main thread only.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "browser_host/gobject_ptr.hpp"
#include "zarn/app.hpp"

namespace zarn {

class SessionPresence {
 public:
  // changed hears each change of presence, never the same value twice in a row.
  explicit SessionPresence(std::function<void(Presence)> changed);
  ~SessionPresence();
  SessionPresence(const SessionPresence&) = delete;
  SessionPresence& operator=(const SessionPresence&) = delete;

  struct Calls;

 private:
  void read_properties();
  void apply(GVariant* properties);

  std::function<void(Presence)> m_changed;
  browser_host::GObjectPtr<GCancellable> m_cancel;
  browser_host::GObjectPtr<GDBusConnection> m_bus;
  std::string m_session_path;
  guint m_subscription = 0;
  bool m_locked = false;
  bool m_active = true;
  Presence m_presence = Presence::Here;
};

}  // namespace zarn
