#include "recovery.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "zarn/http.hpp"

namespace browser_host::webview2 {

namespace {

// How often the page is asked for a sign of life, and how long an answer may take before the page
// counts as unresponsive from the moment it was asked.
constexpr std::chrono::milliseconds kProbeInterval{2000};
constexpr std::chrono::milliseconds kProbePatience{3000};

zarn::RecoveryClock::time_point now() { return zarn::RecoveryClock::now(); }

double random_jitter() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

void log_line(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

std::optional<zarn::LoadFailure> classify_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
    // The server (or a proxy on the way) is there and asks who the user is: loading again would only
    // ask again, over the sign-in the user is being shown or has just turned down.
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return std::nullopt;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return zarn::LoadFailure::Refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return zarn::LoadFailure::NameNotResolved;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return zarn::LoadFailure::TimedOut;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return zarn::LoadFailure::Tls;
    default:
      return zarn::LoadFailure::Other;
  }
}

std::string_view web_error_name(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED: return "connection aborted";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET: return "connection reset";
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED: return "redirect failed";
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR: return "unexpected error";
    default: return "";
  }
}

RecoveryHost::RecoveryHost(std::optional<zarn::RecoveryOptions> options, RecoveredBrowser browser)
    : m_browser(std::move(browser)),
      m_resume([this] {
        if (m_browser.load_start_afresh) m_browser.load_start_afresh();
      }),
      m_own_page_path(options ? options->not_connected_page : std::string()),
      m_own_page_url(std::string(zarn::kLocalOrigin) + m_own_page_path),
      m_timer([this] { on_time(); }),
      m_probe_timer([this] { send_probe(); }) {
  if (!options) return;
  if (!options->jitter) options->jitter = random_jitter;
  m_policy.emplace(std::move(*options),
                   zarn::RecoveryActions{
                       [this](const zarn::NotConnectedNotice& notice) {
                         m_pending_notice = zarn::not_connected_script(notice);
                         if (m_browser.load_own_page) m_browser.load_own_page(m_own_page_path);
                       },
                       [this] {
                         if (m_browser.load_start) m_browser.load_start();
                       },
                       [this] {
                         // The probe the hung page never answered is lost with it; the fresh page gets
                         // a probe of its own rather than being judged by the old one.
                         m_probe_outstanding = false;
                         if (m_browser.end_renderers && m_browser.end_renderers()) ++m_expected_exits;
                         if (m_browser.load_start) m_browser.load_start();
                       },
                       [this](zarn::Connection connection) {
                         if (m_browser.connection) m_browser.connection(connection);
                       },
                       &log_line});
  m_probe_timer.start(kProbeInterval, Repeat::Always);
}

void RecoveryHost::navigation_completed(std::string_view url, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                        int http_status) {
  if (url == m_own_page_url) {
    if (success && !m_pending_notice.empty() && m_browser.run_script) {
      m_browser.run_script(std::exchange(m_pending_notice, std::string()));
    }
    return;
  }
  if (!m_policy) return;
  if (http_status > 0) {
    m_policy->document_response(zarn::DocumentFrame::Top, url, http_status, now());
  } else if (!success) {
    if (auto failure = classify_failure(status)) m_policy->load_failed(*failure, web_error_name(status), now());
  }
  after_event();
}

void RecoveryHost::frame_completed(std::string_view url, int http_status) {
  if (!m_policy || http_status <= 0) return;
  m_policy->document_response(zarn::DocumentFrame::Sub, url, http_status, now());
  after_event();
}

void RecoveryHost::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The exit of a renderer the host ended itself is the restart already under way.
      if (m_expected_exits > 0) {
        --m_expected_exits;
        return;
      }
      [[fallthrough]];
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      m_probe_outstanding = false;
      if (m_policy) {
        m_policy->web_process_crashed(now());
        after_event();
      } else {
        log_line("the page's web process ended unexpectedly: loading the start address again");
        m_timer.start(zarn::PageRecovery::kCrashRestartDelay, Repeat::Once);
      }
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (m_policy) {
        m_policy->responsiveness(false, now());
        after_event();
      }
      return;
    default:
      // The runtime brings its other helper processes back itself, and a frame with a renderer of its
      // own belongs to another site than the watched page.
      return;
  }
}

void RecoveryHost::restart_failed(std::string_view reason) {
  if (m_policy) {
    m_policy->load_failed(zarn::LoadFailure::Other, reason, now());
    after_event();
  } else {
    log_line("the browser could not be started again: " + std::string(reason));
  }
}

void RecoveryHost::resumed(zarn::Network network) {
  log_line("the computer woke from sleep: loading the start address afresh once the network is up");
  m_resume.resumed(network, now());
  after_event();
}

void RecoveryHost::send_probe() {
  if (!m_policy || !m_browser.probe) return;
  if (m_probe_outstanding) {
    if (now() - m_probe_sent >= kProbePatience) {
      m_policy->responsiveness(false, m_probe_sent);
      after_event();
    }
    return;
  }
  m_probe_outstanding = true;
  m_probe_sent = now();
  // The browser keeps the callback as long as the page keeps it waiting; it may outlive this host.
  m_browser.probe([this, alive = std::weak_ptr<int>(m_alive)] {
    if (alive.expired()) return;
    m_probe_outstanding = false;
    m_policy->responsiveness(true, now());
    after_event();
  });
}

void RecoveryHost::on_time() {
  if (const auto due = m_resume.next_deadline(); due && *due <= now()) {
    m_resume.on_time(now());
    after_event();
    return;
  }
  if (!m_policy) {
    if (m_browser.load_start) m_browser.load_start();
    return;
  }
  m_policy->on_time(now());
  after_event();
}

void RecoveryHost::after_event() {
  auto deadline = m_policy ? m_policy->next_deadline() : std::nullopt;
  if (const auto resume = m_resume.next_deadline(); resume && (!deadline || *resume < *deadline)) deadline = resume;
  if (!deadline) {
    m_timer.stop();
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now());
  m_timer.start(std::max(wait, std::chrono::milliseconds(0)), Repeat::Once);
}

}  // namespace browser_host::webview2
