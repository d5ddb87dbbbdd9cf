#include "browser_host/page_host.hpp"

#include <algorithm>
#include <cctype>
#include <random>
#include <utility>

#include "zarn/http.hpp"
#include "zarn/url.hpp"

namespace browser_host {

namespace {

double random_jitter() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

// The scheme of an absolute address, lower case; empty when url has none.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(static_cast<char>(std::tolower(byte)));
  }
  return std::isalpha(static_cast<unsigned char>(scheme.front())) ? scheme : std::string();
}

zarn::RecoveryOptions with_jitter(zarn::RecoveryOptions options) {
  if (!options.jitter) options.jitter = random_jitter;
  return options;
}

std::chrono::milliseconds until(PageClock::time_point deadline, PageClock::time_point now) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(0));
}

}  // namespace

double PageAdapter::random() const { return random_jitter(); }

PageHost::PageHost(const BrowserSettings& settings, PageAdapter& adapter)
    : m_settings(settings),
      m_adapter(adapter),
      // A fresh start: an empty document first, so nothing of the page from before the sleep stays.
      m_resume([this] { load_start_page(); }) {
  m_start_timer = m_adapter.make_timer([this] { start_due(); });
  m_watch_timer = m_adapter.make_timer([this] { watch_due(); });
  m_recovery_timer = m_adapter.make_timer([this] { recovery_due(); });
  if (auto home = zarn::Url::parse(settings.url)) {
    m_watch.emplace(home.value(), zarn::kLocalOrigin);
    m_home = home.value();
  }
  if (!settings.recovery) return;
  m_own_page_url = std::string(zarn::kLocalOrigin) + settings.recovery->not_connected_page;
  m_policy.emplace(with_jitter(*settings.recovery),
                   zarn::RecoveryActions{
                       [this](const zarn::NotConnectedNotice& notice) {
                         m_pending_notice = zarn::not_connected_script(notice);
                         load_own_page(m_settings.recovery->not_connected_page);
                       },
                       [this] { load_start(); },
                       [this] { restart_web_process(); },
                       [this](zarn::Connection connection, std::string_view reason) {
                         m_outage = connection;
                         m_outage_reason = std::string(reason);
                         report_connection();
                       },
                       [this](std::string_view line) { log(PageLog::Recovery, line); }});
  m_monitor.emplace(m_adapter.now());
  m_monitor_timer = m_adapter.make_timer([this] { monitor_due(); });
  arm_monitor();
  m_probe_timer = m_adapter.make_timer([this] { send_probe(); });
  m_probe_timer->start(kProbeInterval);
  if (m_adapter.reports_requests() && m_home) {
    m_server.emplace(m_adapter.now(), [this] { return m_adapter.random(); });
    m_server_timer = m_adapter.make_timer([this] { server_due(); });
    arm_server();
  }
}

PageHost::~PageHost() { stop(); }

void PageHost::stop() {
  m_stopped = true;
  for (auto* timer : {&m_start_timer, &m_watch_timer, &m_recovery_timer, &m_probe_timer, &m_monitor_timer,
                      &m_server_timer}) {
    if (*timer) (*timer)->stop();
  }
}

void PageHost::page_closed() {
  stop();
  m_probe_outstanding = false;
  m_start_after_blank = false;
  if (m_settings.callbacks.closed) m_settings.callbacks.closed();
  if (!m_monitor) return;
  // A window without its browser watches nothing, and nobody can be using it: a new one comes at once.
  m_closed = true;
  m_monitor->top_document(zarn::TopDocument::Closed, false, m_adapter.now());
  report_connection();
  arm_monitor();
}

void PageHost::log(PageLog topic, std::string_view line) const {
  if (m_settings.callbacks.log) m_settings.callbacks.log(topic, line);
}

const HostScheme* PageHost::host_scheme(std::string_view url) const {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return nullptr;
  for (const auto& host_scheme : m_settings.schemes) {
    if (host_scheme.name == scheme) return &host_scheme;
  }
  return nullptr;
}

// Every load the host starts itself goes through here, so its own pages are told from a page's.
void PageHost::load(const std::string& url) {
  if (m_stopped) return;
  if (host_scheme(url)) m_own_load_url = url;
  m_adapter.load(url);
}

void PageHost::load_start() {
  // The fresh page gets the whole limit to start polling.
  if (m_monitor && !m_stopped) {
    m_monitor->restarted(m_adapter.now(), false);
    report_connection();
    arm_monitor();
  }
  if (m_server && !m_stopped) {
    m_server->page_loaded(m_adapter.now());
    m_server_silent = false;
    arm_server();
  }
  load(m_settings.url);
}

void PageHost::load_own_page(std::string_view path) { load(std::string(zarn::kLocalOrigin) + std::string(path)); }

void PageHost::load_start_page() {
  if (m_stopped) return;
  m_start_timer->stop();
  schedule_start(StartStep::BlankThenStart, std::chrono::milliseconds(0));
}

void PageHost::schedule_start(StartStep step, std::chrono::milliseconds delay) {
  m_start_step = step;
  m_start_pending = true;
  m_start_timer->start(delay);
}

void PageHost::start_due() {
  m_start_pending = false;
  if (m_stopped) return;
  if (std::exchange(m_start_step, StartStep::LoadStart) == StartStep::LoadStart) {
    load_start();
    return;
  }
  // Another site's page stays on top until something else commits, and the navigation hook must
  // never mistake it for ours: an empty document goes first, the start address once it is there.
  m_start_after_blank = true;
  if (!m_adapter.load_blank()) {
    m_start_after_blank = false;
    load_start();
  }
}

void PageHost::blank_finished() {
  if (!std::exchange(m_start_after_blank, false) || m_stopped || m_start_pending) return;
  // Not from inside the engine's own load event.
  schedule_start(StartStep::LoadStart, std::chrono::milliseconds(0));
}

Navigation PageHost::document_navigation(std::string_view url, OwnLoad own_load) {
  const HostScheme* scheme = host_scheme(url);
  if (!scheme) return Navigation::Allow;
  // The host's own load of one of its pages is the one document such a scheme allows, once.
  if (scheme->navigation == SchemeNavigation::HostOnly && !m_own_load_url.empty() && m_own_load_url == url) {
    if (own_load == OwnLoad::Use) m_own_load_url.clear();
    return Navigation::Allow;
  }
  return Navigation::Cancel;
}

Navigation PageHost::top_level_navigation(std::string_view url) {
  const auto& decide = m_settings.callbacks.navigation;
  return decide ? decide(url) : Navigation::Allow;
}

void PageHost::load_started() { m_own_page_committed = false; }

void PageHost::committed(std::string_view url) {
  m_committed_url = std::string(url);
  // The notice belongs to the document of the not-connected page loaded for it. The end of a failed
  // load is reported too, after its failure already asked for that page, and then under the address
  // of the document still shown: from the second failure on, the previous not-connected page, about
  // to be replaced. Handed over then, the notice would be lost with it and the new page would show
  // nothing. So only a document committed from the page's own address, once loaded, gets the notice.
  m_own_page_committed = !m_own_page_url.empty() && url == m_own_page_url;
  if (m_watch) {
    m_watch->committed(url, m_adapter.now(),
                       m_start_after_blank ? zarn::TopLevelWatch::BlankStep::Pending : zarn::TopLevelWatch::BlankStep::NotPending);
    arm_watch();
  }
  if (m_settings.callbacks.load) m_settings.callbacks.load(LoadEvent::Started, url);
}

void PageHost::finished(std::string_view url) {
  if (m_settings.callbacks.load) m_settings.callbacks.load(LoadEvent::Finished, url);
  if (!std::exchange(m_own_page_committed, false) || m_pending_notice.empty() || m_stopped) return;
  m_adapter.run_script(std::exchange(m_pending_notice, std::string()));
}

bool PageHost::load_failed(std::string_view url, std::optional<zarn::LoadFailure> failure, std::string_view message) {
  if (!m_policy) return false;
  bool handled = false;
  if (failure && url != m_own_page_url) {
    m_policy->load_failed(*failure, message, m_adapter.now());
    handled = true;
  }
  after_event();
  return handled;
}

void PageHost::document_response(zarn::DocumentFrame frame, std::string_view url, int status) {
  if (!m_policy) return;
  m_policy->document_response(frame, url, status, m_adapter.now());
  after_event();
}

std::optional<zarn::ServerRequest> PageHost::server_request(std::string_view url, std::string_view method) const {
  if (!m_server || m_stopped) return std::nullopt;
  const auto parsed = zarn::Url::parse(url);
  if (!m_home || !parsed || parsed->scheme() != m_home->scheme() || parsed->host() != m_home->host() ||
      parsed->port() != m_home->port()) {
    return std::nullopt;
  }
  // The host asks with HEAD for the start address; a page asking the same only tells the truth.
  return url == m_settings.url && method == "HEAD" ? zarn::ServerRequest::Own : zarn::ServerRequest::Page;
}

void PageHost::request_answered(zarn::ServerRequest source, int status) {
  if (!m_server || m_stopped || status <= 0) return;
  if (status >= 500) {
    m_server->failed(zarn::LoadFailure::ServerError, status, source, m_adapter.now());
  } else {
    m_server->succeeded(m_adapter.now());
  }
  after_server_event();
}

void PageHost::request_failed(zarn::ServerRequest source, std::optional<zarn::LoadFailure> failure) {
  if (!m_server || m_stopped || !failure) return;
  m_server->failed(*failure, 0, source, m_adapter.now());
  after_server_event();
}

void PageHost::after_server_event() {
  const bool silent = !m_server->answers();
  if (silent && !m_server_silent) {
    // "The alert server does not answer (...)" as a line of the log.
    std::string line = m_server->reason();
    if (!line.empty()) line.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(line.front())));
    log(PageLog::Recovery, line + ": loading the alert page afresh once it answers again");
  }
  m_server_silent = silent;
  report_connection();
  arm_server();
}

void PageHost::arm_server() {
  if (!m_server) return;
  const auto deadline = m_server->next_deadline();
  // While the not-connected page is up the recovery policy retries; the fresh start ends that.
  if (!deadline || m_stopped || m_outage != zarn::Connection::Connected) {
    m_server_timer->stop();
    return;
  }
  m_server_timer->start(until(*deadline, m_adapter.now()));
}

void PageHost::server_due() {
  if (!m_server || m_stopped || m_outage != zarn::Connection::Connected) return;
  const auto now = m_adapter.now();
  if (const auto input = m_adapter.last_input()) m_server->user_input(*input);
  m_server->on_time(now);
  if (const auto reload = m_server->reload_due(); reload && now >= *reload) {
    // The page's own feed may have died with the server: only a fresh page is sure to listen again.
    log(PageLog::Recovery, "the alert server answers again: loading the alert page afresh");
    m_server->page_loaded(now);
    load_start_page();
  } else if (const auto ask = m_server->ask_due(); ask && now >= *ask) {
    m_server->asked(now);
    m_adapter.probe(zarn::server_ask_script(m_settings.url), [](std::string_view) {});
  }
  after_server_event();
}

void PageHost::web_process_crashed() {
  // The probe the dead page never answered is lost with it, and so is its document: the new web
  // process starts on an empty one, which must not pass for the page that was there.
  m_committed_url.clear();
  m_probe_outstanding = false;
  m_engine_unresponsive = false;
  if (!m_policy) {
    // A page whose web process crashed shows nothing and watches nothing: the start address comes
    // again, after a pause that keeps a renderer dying at once from spinning the CPU.
    log(PageLog::Recovery, "the page's web process ended unexpectedly: loading the start address again");
    if (!m_stopped && !m_start_pending) schedule_start(StartStep::LoadStart, zarn::PageRecovery::kCrashRestartDelay);
    return;
  }
  m_policy->web_process_crashed(m_adapter.now());
  after_event();
}

void PageHost::restart_web_process() {
  // The probe the hung page never answered is lost with it; the fresh page gets a probe of its own
  // rather than being judged by the old one.
  m_probe_outstanding = false;
  (void)m_adapter.end_web_process();
  load_start();
}

void PageHost::responsiveness_changed(bool responsive) {
  m_engine_unresponsive = !responsive;
  if (!m_policy) return;
  m_policy->responsiveness(responsive, m_adapter.now());
  after_event();
}

void PageHost::unresponsive_reported() {
  if (!m_policy) return;
  m_policy->responsiveness(false, m_adapter.now());
  after_event();
}

void PageHost::send_probe() {
  if (m_stopped || !m_policy) return;
  m_probe_timer->start(kProbeInterval);
  if (m_probe_outstanding) {
    if (m_adapter.now() - m_probe_sent >= kProbePatience) {
      m_policy->responsiveness(false, m_probe_sent);
      after_event();
    }
    return;
  }
  m_probe_outstanding = true;
  m_probe_sent = m_adapter.now();
  // The engine keeps the callback as long as the page keeps it waiting; it may outlive this host.
  m_adapter.probe(zarn::monitor_probe_script(), [this, alive = std::weak_ptr<int>(m_alive)](std::string_view result) {
    if (alive.expired() || m_stopped) return;
    m_probe_outstanding = false;
    if (!m_engine_unresponsive) m_policy->responsiveness(true, m_adapter.now());
    probe_answered(result);
    after_event();
  });
}

// The probe also tells which monitors polled. Only a watched frame's poll counts, and its address is
// the origin the engine gave its message with the path the monitor sent: a page of another origin
// can send any path, never the alert server's origin.
void PageHost::probe_answered(std::string_view result) {
  if (!m_monitor) return;
  const auto answer = zarn::read_monitor_probe(result);
  if (!answer) return;
  const auto now = m_adapter.now();
  const auto& watched = m_settings.recovery->is_watched_frame;
  // Where the probe shares the page's world (WebView2), another site's page on top could answer it
  // with anything: its word counts for nothing.
  const bool top_at_home = !m_watch || !m_watch->deadline();
  for (const auto& url : answer->polled) {
    if (top_at_home && watched && watched(url)) m_monitor->polled(now);
  }
  // The initial empty document holds the frame on the start page; an empty document with no frame
  // holds nothing at all.
  const bool blank = m_committed_url.empty() || m_committed_url == "about:blank";
  const bool empty = blank && answer->frames == 0 && !m_start_after_blank;
  m_monitor->top_document(empty ? zarn::TopDocument::Empty : zarn::TopDocument::Page, answer->sign_in, now);
  report_connection();
  arm_monitor();
}

// What the program hears: an outage the recovery policy handles comes first; else whether the
// monitor keeps polling.
void PageHost::report_connection() {
  zarn::Connection now = m_outage;
  std::string reason = m_outage_reason;
  // A page whose server does not answer receives no alert, however well its monitor polls.
  if (now == zarn::Connection::Connected && m_server && !m_server->answers()) {
    now = zarn::Connection::Retrying;
    reason = m_server->reason();
  }
  // A page that does not answer its probe cannot say who polled: the hang limit speaks for it.
  if (now == zarn::Connection::Connected && m_monitor) {
    now = m_probe_outstanding ? m_reported : m_monitor->state(m_adapter.now());
    reason = now == m_reported ? m_reported_reason : zarn::describe_absence(now);
  }
  // A new reason within the same outage is news too: the system log names the latest one.
  if (now == m_reported && reason == m_reported_reason) return;
  m_reported = now;
  m_reported_reason = reason;
  if (m_settings.callbacks.connection) m_settings.callbacks.connection(now, reason);
}

void PageHost::arm_monitor() {
  if (!m_monitor || (m_stopped && !m_closed)) return;
  const auto deadline = m_monitor->next_deadline(m_adapter.now());
  if (!deadline) {
    m_monitor_timer->stop();
    return;
  }
  m_monitor_timer->start(until(*deadline, m_adapter.now()));
}

void PageHost::monitor_due() {
  if (!m_monitor || (m_stopped && !m_closed)) return;
  const auto now = m_adapter.now();
  if (const auto input = m_adapter.last_input()) m_monitor->user_input(*input);
  report_connection();
  const auto due = m_monitor->restore_due(now);
  if (!due || now < *due) {
    arm_monitor();
    return;
  }
  // The recovery policy, a start already on its way or the top-level watch acts first; this looks
  // again a probe later. An empty window is not worth the top-level watch's minute, nor waiting for
  // an empty document that never finishes.
  const bool empty = m_monitor->state(now) == zarn::Connection::NoPage;
  const bool elsewhere = m_watch && m_watch->deadline() && !empty;
  if (!m_closed && (m_outage != zarn::Connection::Connected || m_probe_outstanding || m_start_pending ||
                    (m_start_after_blank && !empty) || elsewhere)) {
    m_monitor_timer->start(kProbeInterval);
    return;
  }
  log(PageLog::Recovery, m_monitor->restore_line(now));
  m_monitor->restarted(now, true);
  if (std::exchange(m_closed, false)) {
    m_stopped = false;
    if (!m_adapter.recreate()) {
      // Tried again with the back-off.
      m_stopped = true;
      m_closed = true;
      m_monitor->top_document(zarn::TopDocument::Closed, false, now);
      report_connection();
      arm_monitor();
      return;
    }
    m_committed_url.clear();
    m_probe_timer->start(kProbeInterval);
  } else {
    load_start_page();
  }
  report_connection();
  arm_monitor();
}

void PageHost::user_input() {
  if (m_watch) m_watch->user_input(m_adapter.now());
  if (m_server) m_server->user_input(m_adapter.now());
  if (m_monitor) m_monitor->user_input(m_adapter.now());
}

void PageHost::arm_watch() {
  const auto deadline = m_watch ? m_watch->deadline() : std::nullopt;
  if (!deadline || m_stopped) {
    m_watch_timer->stop();
    return;
  }
  m_watch_timer->start(until(*deadline, m_adapter.now()));
}

void PageHost::watch_due() {
  if (!m_watch || m_stopped) return;
  if (const auto input = m_adapter.last_input()) m_watch->user_input(*input);
  const auto deadline = m_watch->deadline();
  if (!deadline) return;
  if (m_adapter.now() < *deadline) {
    arm_watch();
    return;
  }
  log(PageLog::TopLevel, zarn::TopLevelWatch::away_line());
  load_start_page();
}

void PageHost::resumed(zarn::Network network) {
  log(PageLog::Recovery, "the computer woke from sleep: loading the start address afresh once the network is up");
  m_resume.resumed(network, m_adapter.now());
  after_event();
}

void PageHost::network_available() {
  m_resume.network_available(m_adapter.now());
  if (m_policy) m_policy->network_available(m_adapter.now());
  after_event();
}

void PageHost::recovery_due() {
  if (m_stopped) return;
  m_resume.on_time(m_adapter.now());
  if (m_policy) m_policy->on_time(m_adapter.now());
  after_event();
}

// One timer serves the recovery policy and the reload after a sleep: it is set to the earlier of
// their deadlines after every event.
void PageHost::after_event() {
  auto deadline = m_policy ? m_policy->next_deadline() : std::nullopt;
  if (const auto resume = m_resume.next_deadline(); resume && (!deadline || *resume < *deadline)) deadline = resume;
  if (!deadline || m_stopped) {
    m_recovery_timer->stop();
    return;
  }
  m_recovery_timer->start(until(*deadline, m_adapter.now()));
}

}  // namespace browser_host
