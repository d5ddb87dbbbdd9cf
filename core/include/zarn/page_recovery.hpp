#pragma once

// Keeps a window's page watching. A page that failed to load, crashed or hung shows nothing and
// watches nothing while looking fine from across the room, so the browser host feeds this policy
// what its engine reports and carries out what it decides: show the application's own
// "not connected" page, load the start address again with a capped back-off, restart a hung web
// process. A page that loaded and works is never reloaded. Portable and clock-free: every event
// carries the time, and the host keeps one timer set to next_deadline().

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

using RecoveryClock = std::chrono::steady_clock;

// How a top-level load (or the load of the frame holding the watched page) failed. Browser: the
// embedded browser itself could not be started (its runtime failing, a full disk, its profile held by
// another browser process), which is no fault of the server's.
enum class LoadFailure { Refused, NameNotResolved, TimedOut, Tls, ServerError, Browser, Other };

// Whether the page is being watched: Connected while the page works (or is still on its first
// load), Retrying while the not-connected page is up, a crashed or hung page is being restarted or
// the alert server does not answer the page (zarn/server_watch.hpp). NoBrowser is retried exactly
// like Retrying, but the embedded browser itself could not be started (LoadFailure::Browser): what
// people are told then names the browser's runtime, never the server, so nobody calls the server's
// team about a fault on this computer.
// The others say why the page monitor stopped polling while the server may well answer
// (zarn/monitor_watch.hpp): another page shown where the alert page was, a sign-in form among them,
// or no page at all (an empty document, a closed browser).
enum class Connection { Connected, Retrying, NoBrowser, OtherPage, SignIn, NoPage };

// What a line of the browser host's log is about: the page's recovery, its top level taken away
// and brought back, or the engine running its pages without their sandbox (said once, at start).
enum class PageLog { Recovery, TopLevel, Sandbox };

// Which document a response belongs to.
enum class DocumentFrame { Top, Sub };

// The delay before retry number attempt (0 for the first): a step of 2 s, doubling, capped at 30 s,
// of which jitter in [0, 1] takes up to half. Desks that lost the same server at the same moment
// would otherwise all come back within a moment of each other and load the page together on a
// server that has just recovered; spread over half the step, they keep drifting apart with every
// retry. The cap holds with any jitter.
std::chrono::milliseconds retry_delay(unsigned attempt, double jitter);

// How long a retry waits once the system reports the network back: jitter in [0, 1] of
// kNetworkBackSpread. A network comes back for a whole site at once, so every desk hears it at the
// same moment.
inline constexpr std::chrono::milliseconds kNetworkBackSpread{5000};
std::chrono::milliseconds network_back_delay(double jitter);

// What the not-connected page shows.
struct NotConnectedNotice {
  std::string server;  // host[:port]
  std::string reason;  // the failure in plain words
  std::chrono::milliseconds retry_in{0};
};

// A script that hands notice to the not-connected page as data (JSON), for the page to show as text.
std::string not_connected_script(const NotConnectedNotice& notice);

// The failure in plain words, for people and for the log.
std::string describe_failure(LoadFailure failure, int http_status, std::string_view engine_message);

struct RecoveryActions {
  // Load the application's own not-connected page and hand it the notice once it has loaded.
  std::function<void(const NotConnectedNotice&)> show_not_connected;
  // Load the start address again.
  std::function<void()> load_start;
  // End the page's (hung) web process, then load the start address again.
  std::function<void()> restart_web_process;
  // reason: why the page is not there, in plain words, while Retrying or NoBrowser; empty once
  // Connected.
  std::function<void(Connection, std::string_view reason)> connection_changed;
  // One line for standard error.
  std::function<void(std::string_view)> log;
};

struct RecoveryOptions {
  // host[:port] of the server, shown on the not-connected page.
  std::string server;
  // Whether a frame's address is that of the watched page (the start address, or the page it leads
  // to); only such frames count, so a broken widget elsewhere on the page is never a reason to reload.
  std::function<bool(std::string_view url)> is_watched_frame;
  // A value in [0, 1] per retry and per return of the network; injectable so tests see a fixed
  // schedule.
  std::function<double()> jitter;
  // The path of the application's own page that says the client is not connected, on the
  // application's own origin; it is handed the notice once it has loaded.
  std::string not_connected_page;
};

class PageRecovery {
 public:
  static constexpr std::chrono::milliseconds kHangLimit{10000};
  static constexpr std::chrono::milliseconds kCrashRestartDelay{1000};

  PageRecovery(RecoveryOptions options, RecoveryActions actions);

  // A document response: the top-level document, or a frame's. A 5xx answer for the top level or a
  // watched frame is a failure; any other answer to those means the page is there. The
  // application's own pages are not the server's and count for neither.
  void document_response(DocumentFrame frame, std::string_view url, int status, RecoveryClock::time_point now);
  // A top-level load failed for a reason other than being cancelled or replaced.
  void load_failed(LoadFailure failure, std::string_view engine_message, RecoveryClock::time_point now);
  // The system reports the network reachable again: a pending retry comes within
  // network_back_delay, or at once with no jitter.
  void network_available(RecoveryClock::time_point now);
  void web_process_crashed(RecoveryClock::time_point now);
  void responsiveness(bool responsive, RecoveryClock::time_point now);
  // The host's timer fired.
  void on_time(RecoveryClock::time_point now);

  // When on_time should next be called, if at all.
  std::optional<RecoveryClock::time_point> next_deadline() const;
  Connection connection() const { return m_connection; }
  // Retries since the page was last there.
  unsigned attempts() const { return m_attempt; }

 private:
  enum class Pending { Idle, Retry, CrashRestart };

  void set_connection(Connection connection, std::string_view reason);
  void schedule_retry(Connection connection, const std::string& reason, RecoveryClock::time_point now);
  double jitter() const;
  void log(const std::string& line) const;

  RecoveryOptions m_options;
  RecoveryActions m_actions;
  Connection m_connection = Connection::Connected;
  std::string m_reason;
  unsigned m_attempt = 0;
  Pending m_pending = Pending::Idle;
  RecoveryClock::time_point m_due{};
  std::optional<RecoveryClock::time_point> m_unresponsive_since;
};

}  // namespace zarn
