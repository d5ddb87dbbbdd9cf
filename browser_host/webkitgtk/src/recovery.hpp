#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "zarn/page_recovery.hpp"
#include "zarn/resume_reload.hpp"

namespace browser_host {

class Browser;

// Feeds the portable recovery policy what WebKitGTK reports about one web view (failed loads,
// document responses, the network coming back, crashes, responsiveness) and carries out its
// decisions on that view. After the machine sleeps (logind's PrepareForSleep on the system bus, where
// there is one) the page is loaded afresh once the network is up. Main thread only; lives no longer
// than its browser.
class RecoveryHost {
 public:
  RecoveryHost(Browser& browser, WebKitWebView* view, zarn::RecoveryOptions options);
  ~RecoveryHost();
  RecoveryHost(const RecoveryHost&) = delete;
  RecoveryHost& operator=(const RecoveryHost&) = delete;

  void response(WebKitResponsePolicyDecision* decision);
  void web_process_crashed();

  struct Signals;

 private:
  void after_event();
  void send_probe();
  void watch_sleep(GDBusConnection* system_bus);

  Browser& m_browser;
  WebKitWebView* m_view;  // borrowed from the browser
  zarn::PageRecovery m_policy;
  zarn::ResumeReload m_resume;
  std::string m_own_page_uri;
  std::string m_pending_notice;  // the script that fills in the not-connected page once it has loaded
  bool m_own_page_committed = false;  // the document being loaded is the not-connected page's
  unsigned m_timer = 0;
  unsigned m_probe_timer = 0;
  GNetworkMonitor* m_network = nullptr;  // not owned: GLib's default monitor
  GCancellable* m_probe_cancel = nullptr;  // owned
  GDBusConnection* m_system_bus = nullptr;  // owned, once there
  unsigned m_sleep_subscription = 0;
  bool m_probe_outstanding = false;
  zarn::RecoveryClock::time_point m_probe_sent{};
  bool m_engine_unresponsive = false;
};

}  // namespace browser_host
