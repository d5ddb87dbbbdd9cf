#pragma once

#include <gio/gio.h>

#include "browser_host/page_host.hpp"

namespace browser_host {

// Tells the page host what the system reports that no web view does: the network coming back, and
// the machine waking from sleep (logind's PrepareForSleep on the system bus, where there is one).
// Main thread only; lives no longer than its page host.
class SystemEvents {
 public:
  explicit SystemEvents(PageHost& page);
  ~SystemEvents();
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

  struct Signals;

 private:
  void watch_sleep(GDBusConnection* system_bus);

  PageHost& m_page;
  GNetworkMonitor* m_network = nullptr;  // not owned: GLib's default monitor
  GCancellable* m_cancel = nullptr;  // owned
  GDBusConnection* m_system_bus = nullptr;  // owned, once there
  unsigned m_sleep_subscription = 0;
};

}  // namespace browser_host
