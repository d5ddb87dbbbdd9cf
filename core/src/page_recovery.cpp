#include "zarn/page_recovery.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "zarn/http.hpp"

namespace zarn {

namespace {

constexpr std::chrono::milliseconds kFirstRetry{2000};
constexpr std::chrono::milliseconds kLongestRetry{30000};
constexpr double kJitterShare = 0.5;

bool is_own_page(std::string_view url) {
  return url.starts_with(kAssetScheme) && url.substr(kAssetScheme.size()).starts_with(":");
}

std::string seconds_text(std::chrono::milliseconds delay) {
  const auto tenths = (delay.count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

std::chrono::milliseconds retry_delay(unsigned attempt, double jitter) {
  // Doubling stops well before the shift could overflow.
  const std::chrono::milliseconds base =
      std::min<std::chrono::milliseconds>(kFirstRetry * (1LL << std::min(attempt, 8u)), kLongestRetry);
  const double share = std::clamp(jitter, 0.0, 1.0) * kJitterShare;
  const auto shortened = static_cast<long long>(static_cast<double>(base.count()) * (1.0 - share));
  return std::chrono::milliseconds(std::min<long long>(shortened, kLongestRetry.count()));
}

std::chrono::milliseconds network_back_delay(double jitter) {
  return std::chrono::milliseconds(
      static_cast<long long>(std::clamp(jitter, 0.0, 1.0) * static_cast<double>(kNetworkBackSpread.count())));
}

std::string not_connected_script(const NotConnectedNotice& notice) {
  // Dumped as JSON, the texts arrive in the page as string values whatever they hold; the page
  // shows them as text. Replacing invalid UTF-8 keeps a broken engine message from throwing here.
  const nlohmann::json data = {{"server", notice.server},
                               {"reason", notice.reason},
                               {"retryInMs", notice.retry_in.count()}};
  return "typeof window.showNotConnected === 'function' && window.showNotConnected(" +
         data.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

std::string describe_failure(LoadFailure failure, int http_status, std::string_view engine_message) {
  switch (failure) {
    case LoadFailure::Refused:
      return "The server refused the connection. It may be starting or restarting.";
    case LoadFailure::NameNotResolved:
      return "The server's name could not be found. The network may be down.";
    case LoadFailure::TimedOut:
      return "The server did not answer in time.";
    case LoadFailure::Tls:
      return "The server's certificate could not be verified, so the connection was not trusted.";
    case LoadFailure::ServerError:
      return "The server answered with an error (HTTP " + std::to_string(http_status) + ").";
    // Named as what it is, so nobody looks for the fault at the server.
    case LoadFailure::Browser:
      return "The embedded browser could not be started" +
             (engine_message.empty() ? std::string(".") : " (" + std::string(engine_message) + ").") +
             " The alert server is not at fault.";
    case LoadFailure::Other:
      break;
  }
  if (engine_message.empty()) return "The connection failed.";
  return "The connection failed (" + std::string(engine_message) + ").";
}

PageRecovery::PageRecovery(RecoveryOptions options, RecoveryActions actions)
    : m_options(std::move(options)), m_actions(std::move(actions)) {}

void PageRecovery::document_response(DocumentFrame frame, std::string_view url, int status,
                                     RecoveryClock::time_point now) {
  if (is_own_page(url)) return;
  if (frame == DocumentFrame::Sub && (!m_options.is_watched_frame || !m_options.is_watched_frame(url))) return;
  if (status >= 500) {
    schedule_retry(Connection::Retrying, describe_failure(LoadFailure::ServerError, status, {}), now);
    return;
  }
  // The page is there (a login page and a 404 are the server's own answers): nothing to retry.
  m_attempt = 0;
  if (m_pending == Pending::Retry) m_pending = Pending::Idle;
  set_connection(Connection::Connected, {});
}

void PageRecovery::load_failed(LoadFailure failure, std::string_view engine_message, RecoveryClock::time_point now) {
  const Connection connection = failure == LoadFailure::Browser ? Connection::NoBrowser : Connection::Retrying;
  schedule_retry(connection, describe_failure(failure, 0, engine_message), now);
}

void PageRecovery::network_available(RecoveryClock::time_point now) {
  if (m_pending != Pending::Retry) return;
  const auto wait = network_back_delay(jitter());
  if (wait.count() == 0) {
    m_pending = Pending::Idle;
    log("the network is back: loading the start address now");
    if (m_actions.load_start) m_actions.load_start();
    return;
  }
  // A retry due sooner anyway stays as it is.
  if (now + wait >= m_due) return;
  m_due = now + wait;
  log("the network is back: loading the start address in " + seconds_text(wait));
}

void PageRecovery::web_process_crashed(RecoveryClock::time_point now) {
  m_unresponsive_since.reset();
  // A pause keeps a renderer that dies at once from spinning the CPU.
  m_pending = Pending::CrashRestart;
  m_due = now + kCrashRestartDelay;
  log("the page's web process ended unexpectedly: loading the start address again");
  set_connection(Connection::Retrying, "The page's web process ended unexpectedly.");
}

void PageRecovery::responsiveness(bool responsive, RecoveryClock::time_point now) {
  if (responsive) {
    m_unresponsive_since.reset();
  } else if (!m_unresponsive_since) {
    m_unresponsive_since = now;
  }
}

void PageRecovery::on_time(RecoveryClock::time_point now) {
  if (m_unresponsive_since && now - *m_unresponsive_since >= kHangLimit) {
    m_unresponsive_since.reset();
    m_pending = Pending::Idle;
    log("the page has not responded for 10 s: restarting its web process");
    set_connection(Connection::Retrying, "The page did not respond for 10 s.");
    if (m_actions.restart_web_process) m_actions.restart_web_process();
    return;
  }
  if (m_pending != Pending::Idle && now >= m_due) {
    m_pending = Pending::Idle;
    if (m_actions.load_start) m_actions.load_start();
  }
}

std::optional<RecoveryClock::time_point> PageRecovery::next_deadline() const {
  std::optional<RecoveryClock::time_point> next;
  if (m_pending != Pending::Idle) next = m_due;
  if (m_unresponsive_since) {
    const auto hang_due = *m_unresponsive_since + kHangLimit;
    if (!next || hang_due < *next) next = hang_due;
  }
  return next;
}

void PageRecovery::set_connection(Connection connection, std::string_view reason) {
  // A new reason within the same outage is news too: the system log names the latest one.
  if (connection == m_connection && reason == m_reason) return;
  m_connection = connection;
  m_reason = reason;
  if (m_actions.connection_changed) m_actions.connection_changed(connection, reason);
}

void PageRecovery::schedule_retry(Connection connection, const std::string& reason, RecoveryClock::time_point now) {
  // One failure is handled at a time: the not-connected page replacing a failed document must not
  // count as a second failure.
  if (m_pending == Pending::Retry) return;
  const auto delay = retry_delay(m_attempt, jitter());
  ++m_attempt;
  m_pending = Pending::Retry;
  m_due = now + delay;
  // A browser that cannot start is no outage of the server's: its line must not send whoever reads
  // the log looking at the server.
  const std::string_view opening =
      connection == Connection::NoBrowser ? "not watching: " : "not connected to the alert server: ";
  log(std::string(opening) + reason + " Retrying in " + seconds_text(delay) + ".");
  set_connection(connection, reason);
  if (m_actions.show_not_connected) m_actions.show_not_connected({m_options.server, reason, delay});
}

double PageRecovery::jitter() const { return m_options.jitter ? m_options.jitter() : 0.0; }

void PageRecovery::log(const std::string& line) const {
  if (m_actions.log) m_actions.log(line);
}

}  // namespace zarn
