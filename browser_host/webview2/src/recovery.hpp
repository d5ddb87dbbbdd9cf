#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "timer.hpp"
#include "zarn/page_recovery.hpp"
#include "zarn/resume_reload.hpp"

namespace browser_host::webview2 {

// What the recovery host has the browser do.
struct RecoveredBrowser {
  // Loads the start address again; brings the browser back first if its process is gone.
  std::function<void()> load_start;
  // Loads one of the application's own pages at top level, by its path.
  std::function<void(std::string_view path)> load_own_page;
  std::function<void(const std::string& script)> run_script;
  // Runs a trivial script; answered is called if and when the page answers.
  std::function<void(std::function<void()> answered)> probe;
  // Ends the page's renderer processes; false when the runtime offers no way to.
  std::function<bool()> end_renderers;
  std::function<void(zarn::Connection)> connection;
  // Replaces whatever the page shows with an empty document, then loads the start address.
  std::function<void()> load_start_afresh;
};

// The failure a top-level navigation reports, in the policy's terms; nothing for a navigation that
// was cancelled or replaced, or that ended at a sign-in, which is no failure of the server.
std::optional<zarn::LoadFailure> classify_failure(COREWEBVIEW2_WEB_ERROR_STATUS status);
// The runtime's name for a failure, for the log and the not-connected page.
std::string_view web_error_name(COREWEBVIEW2_WEB_ERROR_STATUS status);

// Feeds the portable recovery policy what WebView2 reports about one browser (finished navigations
// of the top level and of frames, failed processes, answers to a periodic probe) and carries out its
// decisions on that browser. Main thread only; lives no longer than its browser.
class RecoveryHost {
 public:
  // Without options only a crashed page is loaded again.
  RecoveryHost(std::optional<zarn::RecoveryOptions> options, RecoveredBrowser browser);

  // A top-level navigation finished. http_status is 0 when no HTTP answer was had.
  void navigation_completed(std::string_view url, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                            int http_status);
  // A frame's navigation finished with an HTTP answer.
  void frame_completed(std::string_view url, int http_status);
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Bringing the browser back after its process ended failed; it is tried again later.
  void restart_failed(std::string_view reason);
  // The machine woke from sleep: the page is loaded afresh once the network is up.
  void resumed(zarn::Network network);

 private:
  void after_event();
  void send_probe();
  void on_time();

  RecoveredBrowser m_browser;
  std::optional<zarn::PageRecovery> m_policy;
  zarn::ResumeReload m_resume;
  std::string m_own_page_path;
  std::string m_own_page_url;
  std::string m_pending_notice;  // the script that fills in the not-connected page once it has loaded
  // Renderer exits the host caused itself while restarting a hung page, not yet reported.
  int m_expected_exits = 0;
  bool m_probe_outstanding = false;
  zarn::RecoveryClock::time_point m_probe_sent{};
  // Probe answers can arrive after the host is gone; they hold this only weakly.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  ThreadTimer m_timer;
  ThreadTimer m_probe_timer;
};

}  // namespace browser_host::webview2
