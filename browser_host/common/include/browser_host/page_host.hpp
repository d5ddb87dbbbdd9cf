#pragma once

// The page policy of the embedded browser, written once for every engine: which documents of the
// host's own schemes may load, the empty document before the start address, the watch on a top level
// taken away, the probe that finds a hung page, and the feed into the recovery policy. An engine host
// is an adapter: it carries out the few operations below and reports what its engine saw. Portable
// and clock-free apart from the adapter's clock; main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser_host/browser.hpp"
#include "zarn/monitor_watch.hpp"
#include "zarn/page_recovery.hpp"
#include "zarn/resume_reload.hpp"
#include "zarn/server_watch.hpp"
#include "zarn/top_level_watch.hpp"

namespace browser_host {

using PageClock = zarn::RecoveryClock;

// A one-shot timer of the engine's main loop. start replaces any running schedule; a timer stopped
// or destroyed never fires again, even for a tick already due.
class PageTimer {
 public:
  virtual ~PageTimer() = default;
  virtual void start(std::chrono::milliseconds delay) = 0;
  virtual void stop() = 0;
};

// What an engine does for the page host. Addresses are in the shell's form (zarn://localhost/...):
// an engine that shows host schemes otherwise translates both ways.
class PageAdapter {
 public:
  virtual ~PageAdapter() = default;
  // Starts loading url at the top level.
  virtual void load(const std::string& url) = 0;
  // Starts replacing the top level with the empty document; false when that cannot start.
  virtual bool load_blank() = 0;
  // Hands the script to the top-level document without waiting for it to run.
  virtual void run_script(const std::string& script) = 0;
  // Runs script in the top-level document, apart from the page's own scripts where the engine can
  // (an isolated world), keeping its globals from one run to the next; answered is called if and
  // when the page answers, maybe at once, with the result as JSON (empty for an error). Any answer
  // counts, an error too: the process is alive.
  virtual void probe(const std::string& script, std::function<void(std::string_view result)> answered) = 0;
  // Creates the browser again after the page closed it, loading the start address as at creation;
  // false when it cannot.
  virtual bool recreate() { return false; }
  // Ends the page's web process; false when the engine offers no way to.
  virtual bool end_web_process() = 0;
  virtual std::unique_ptr<PageTimer> make_timer(std::function<void()> fire) = 0;
  virtual PageClock::time_point now() const { return PageClock::now(); }
  // Whether the engine reports the outcome of the page's requests (PageHost::request_answered and
  // request_failed); only then does the host know whether the alert server answers.
  virtual bool reports_requests() const { return false; }
  // A value in [0, 1] for spreading the reload after the server returns; injectable for tests.
  virtual double random() const;
  // When the user last pressed a key or a button in the window, for engines whose input never passes
  // the host one event at a time; nothing where input is reported (PageHost::user_input).
  virtual std::optional<PageClock::time_point> last_input() const { return std::nullopt; }
};

// Whether a check of a host-scheme document uses up the host's own load it matched.
enum class OwnLoad { Keep, Use };

class PageHost {
 public:
  // How often the page is asked for a sign of life, and how long an answer may take before the page
  // counts as unresponsive from the moment it was asked.
  static constexpr std::chrono::milliseconds kProbeInterval{2000};
  static constexpr std::chrono::milliseconds kProbePatience{3000};

  // settings and adapter outlive the host. Loads nothing yet: start() does.
  PageHost(const BrowserSettings& settings, PageAdapter& adapter);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // What the program asks.
  // Loads the start address, as at creation.
  void load_start();
  // Replaces whatever the top level shows with an empty document, then loads the start address.
  // Never at once: the navigation hook asks for this while a navigation is still being decided.
  void load_start_page();
  // Loads a page of the application's own origin at top level: the one way such a document loads.
  void load_own_page(std::string_view path);
  // The address of the document committed at the top level; empty before the first.
  const std::string& top_level_url() const { return m_committed_url; }
  bool recovers() const { return m_policy.has_value(); }
  // Whether the browser is gone for good (stop), so nothing may load in it any more.
  bool stopped() const { return m_stopped; }

  // What the engine reports.
  // A document is about to load from url, in any frame. A document of a host scheme loads only as
  // the host's own load of that very address, and that once (OwnLoad::Use); every other is refused.
  // Any other address is allowed here.
  Navigation document_navigation(std::string_view url, OwnLoad own_load = OwnLoad::Use);
  // A top-level navigation, redirects included: the program's navigation callback decides.
  Navigation top_level_navigation(std::string_view url);
  // A top-level load started, before anything of it was committed.
  void load_started();
  void committed(std::string_view url);
  void finished(std::string_view url);
  // The empty document load_start_page asked for finished loading, however it ended.
  void blank_finished();
  // A top-level load failed: failure is nothing for a load that was cancelled or replaced on purpose.
  // True when the host shows its own page for it, so the engine's error page must not replace it.
  bool load_failed(std::string_view url, std::optional<zarn::LoadFailure> failure, std::string_view message);
  // The answer (HTTP status) to a document request of the top level or of a frame.
  void document_response(zarn::DocumentFrame frame, std::string_view url, int status);
  // Whether a request about to be sent is one to the alert server (and whose), whose outcome the
  // engine then reports below; nothing for any other. Only the request's own address and method
  // decide: a document of another site can reach other servers only, or make the alert server
  // answer, never make it look silent (only the host's own request settles that).
  std::optional<zarn::ServerRequest> server_request(std::string_view url, std::string_view method) const;
  // Such a request got its answer (an HTTP status), or failed (failure is nothing for a request
  // cancelled on purpose).
  void request_answered(zarn::ServerRequest source, int status);
  void request_failed(zarn::ServerRequest source, std::optional<zarn::LoadFailure> failure);
  // The web process ended without the host asking it to.
  void web_process_crashed();
  // For engines that report their web process's responsiveness both ways: while they say it is
  // unresponsive, answers to the probe do not count.
  void responsiveness_changed(bool responsive);
  // For engines that report only that the web process stopped answering.
  void unresponsive_reported();
  // The user pressed a key or a button, or touched the window.
  void user_input();
  // The machine woke from sleep.
  void resumed(zarn::Network network);
  // The system reports the network reachable again.
  void network_available();
  // The page called window.close(): the browser is gone and the program hears of it. With recovery
  // on, a new browser comes on the start address (zarn::MonitorWatch); without, nothing loads again.
  void page_closed();
  // The browser is gone for good: nothing is loaded any more and no timer fires.
  void stop();

 private:
  enum class StartStep { LoadStart, BlankThenStart };

  void load(const std::string& url);
  void schedule_start(StartStep step, std::chrono::milliseconds delay);
  void start_due();
  void restart_web_process();
  void arm_watch();
  void watch_due();
  void send_probe();
  void probe_answered(std::string_view result);
  void arm_monitor();
  void monitor_due();
  void report_connection();
  void after_server_event();
  void arm_server();
  void server_due();
  void after_event();
  void recovery_due();
  void log(PageLog topic, std::string_view line) const;
  const HostScheme* host_scheme(std::string_view url) const;

  const BrowserSettings& m_settings;
  PageAdapter& m_adapter;
  bool m_stopped = false;
  // The address of the host's own load of one of its pages, until its document has been requested.
  std::string m_own_load_url;
  std::string m_committed_url;
  // The empty document is on its way; the start address follows when it finished.
  bool m_start_after_blank = false;
  StartStep m_start_step = StartStep::LoadStart;
  bool m_start_pending = false;  // a step already waits: later asks join it
  std::unique_ptr<PageTimer> m_start_timer;

  std::optional<zarn::TopLevelWatch> m_watch;
  std::unique_ptr<PageTimer> m_watch_timer;

  std::optional<zarn::PageRecovery> m_policy;
  zarn::ResumeReload m_resume;
  std::unique_ptr<PageTimer> m_recovery_timer;
  std::string m_own_page_url;  // the not-connected page
  std::string m_pending_notice;  // the script that fills in the not-connected page once it has loaded
  bool m_own_page_committed = false;  // the document being loaded is the not-connected page's

  // Whether the page monitor in the watched frame keeps polling; with recovery only.
  std::optional<zarn::MonitorWatch> m_monitor;
  std::unique_ptr<PageTimer> m_monitor_timer;
  zarn::Connection m_outage = zarn::Connection::Connected;    // the recovery policy's word
  std::string m_outage_reason;
  zarn::Connection m_reported = zarn::Connection::Connected;  // what the program heard last
  std::string m_reported_reason;
  bool m_closed = false;  // the page closed the browser; a new one is due

  // Whether the alert server answers the page; with recovery, where the engine reports requests.
  std::optional<zarn::ServerWatch> m_server;
  std::unique_ptr<PageTimer> m_server_timer;
  std::optional<zarn::Url> m_home;
  bool m_server_silent = false;  // what the log last said

  std::unique_ptr<PageTimer> m_probe_timer;
  bool m_probe_outstanding = false;
  PageClock::time_point m_probe_sent{};
  bool m_engine_unresponsive = false;
  // Probe answers can arrive after the host is gone; they hold this only weakly.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace browser_host
