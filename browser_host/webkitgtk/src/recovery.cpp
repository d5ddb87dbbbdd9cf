#include "recovery.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>
#include <string_view>
#include <utility>

#include "browser_host/webkitgtk.hpp"
#include "browser_host/guarded.hpp"
#include "zarn/http.hpp"

namespace browser_host {

namespace {

// How often the page is asked for a sign of life, and how long an answer may take before the page
// counts as unresponsive from the moment it was asked.
constexpr guint kProbeIntervalMs = 2000;
constexpr auto kProbePatience = std::chrono::milliseconds(3000);
// An isolated world: the probe neither sees nor is seen by the page's own scripts.
constexpr const char* kProbeWorld = "zarn-probe";

zarn::RecoveryClock::time_point now() { return zarn::RecoveryClock::now(); }

bool is_cancellation(const GError* error) {
  // The navigation hook and the host's own loads replace documents on purpose: those loads end
  // cancelled or interrupted, which is no failure of the server.
  if (error->domain == WEBKIT_POLICY_ERROR) return true;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return true;
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

zarn::LoadFailure classify(const GError* error) {
  if (error->domain == G_RESOLVER_ERROR) return zarn::LoadFailure::NameNotResolved;
  if (error->domain == G_TLS_ERROR) return zarn::LoadFailure::Tls;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return zarn::LoadFailure::Refused;
      case G_IO_ERROR_TIMED_OUT: return zarn::LoadFailure::TimedOut;
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return zarn::LoadFailure::NameNotResolved;
      default: break;
    }
  }
  // Some engine versions report only the text.
  const std::string_view message = error->message ? error->message : "";
  if (message.find("Connection refused") != std::string_view::npos) return zarn::LoadFailure::Refused;
  if (message.find("resolve") != std::string_view::npos) return zarn::LoadFailure::NameNotResolved;
  return zarn::LoadFailure::Other;
}

double random_jitter() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

struct RecoveryHost::Signals {
  static bool load_failed_event(RecoveryHost* self, const char* uri, const GError* error) {
    if (!error || is_cancellation(error)) return false;
    if (uri && self->m_own_page_uri == uri) return false;
    self->m_policy.load_failed(classify(error), error->message ? error->message : "", now());
    return true;
  }

  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                              gpointer data) noexcept {
    auto* self = static_cast<RecoveryHost*>(data);
    bool handled = false;
    guarded("load failure", [&] {
      handled = load_failed_event(self, uri, error);
      self->after_event();
    });
    // Handled means our own page is on its way: WebKit's error page would replace it.
    return handled ? TRUE : FALSE;
  }

  static gboolean tls_failed(WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags,
                             gpointer data) noexcept {
    auto* self = static_cast<RecoveryHost*>(data);
    guarded("certificate failure", [&] {
      // Shown and retried like any other failure; the certificate is never accepted here.
      if (!uri || self->m_own_page_uri != uri) self->m_policy.load_failed(zarn::LoadFailure::Tls, "", now());
      self->after_event();
    });
    return TRUE;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* self = static_cast<RecoveryHost*>(data);
    // The notice belongs to the document of the not-connected page loaded for it. The end of a
    // failed load is reported too, after its failure already asked for that page, and then under
    // the address of the document still shown: from the second failure on, the previous
    // not-connected page, about to be replaced. Handed over then, the notice would be lost with it
    // and the new page would show nothing. So only a document committed from the page's own
    // address, once loaded, gets the notice.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      self->m_own_page_committed = event == WEBKIT_LOAD_COMMITTED && uri && self->m_own_page_uri == uri;
      return;
    }
    if (event != WEBKIT_LOAD_FINISHED || !std::exchange(self->m_own_page_committed, false)) return;
    if (self->m_pending_notice.empty()) return;
    guarded("not-connected notice",
            [&] { (void)self->m_browser.eval(std::exchange(self->m_pending_notice, std::string())); });
  }

  static void responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    auto* self = static_cast<RecoveryHost*>(data);
    guarded("responsiveness", [&] {
      self->m_engine_unresponsive = !webkit_web_view_get_is_web_process_responsive(view);
      self->m_policy.responsiveness(!self->m_engine_unresponsive, now());
      self->after_event();
    });
  }

  static void network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
    auto* self = static_cast<RecoveryHost*>(data);
    if (!available) return;
    guarded("network change", [&] {
      self->m_resume.network_available(now());
      self->m_policy.network_available(now());
      self->after_event();
    });
  }

  static void system_bus_ready(GObject*, GAsyncResult* result, gpointer data) noexcept {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    // Cancelled: the host is gone. No system bus: no sleep to hear of.
    if (cancelled || !bus) return;
    guarded("system bus", [&] { static_cast<RecoveryHost*>(data)->watch_sleep(bus); });
  }

  static void prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                                GVariant* parameters, gpointer data) noexcept {
    auto* self = static_cast<RecoveryHost*>(data);
    gboolean going_to_sleep = TRUE;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (going_to_sleep) return;
    guarded("resume", [&] {
      std::fprintf(stderr, "the computer woke from sleep: loading the start address afresh once the network is up\n");
      std::fflush(stderr);
      const bool up = g_network_monitor_get_network_available(self->m_network);
      self->m_resume.resumed(up ? zarn::Network::Up : zarn::Network::Down, now());
      self->after_event();
    });
  }

  static gboolean timer(gpointer data) noexcept {
    auto* self = static_cast<RecoveryHost*>(data);
    self->m_timer = 0;
    guarded("recovery timer", [&] {
      self->m_resume.on_time(now());
      self->m_policy.on_time(now());
      self->after_event();
    });
    return G_SOURCE_REMOVE;
  }

  static gboolean probe_timer(gpointer data) noexcept {
    auto* self = static_cast<RecoveryHost*>(data);
    guarded("probe", [&] { self->send_probe(); });
    return G_SOURCE_CONTINUE;
  }

  static void probe_answered(GObject*, GAsyncResult* result, gpointer data) noexcept {
    // The host may be gone: its cancellable then cancelled this call, and data must not be touched.
    GError* error = nullptr;
    GObject* view = g_async_result_get_source_object(result);  // a new reference
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    g_object_unref(view);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<RecoveryHost*>(data);
    guarded("probe answer", [&] {
      self->m_probe_outstanding = false;
      // Any answer, even an error from a page without a document, means the process is alive.
      if (!self->m_engine_unresponsive) self->m_policy.responsiveness(true, now());
      self->after_event();
    });
  }
};

RecoveryHost::RecoveryHost(Browser& browser, WebKitWebView* view, zarn::RecoveryOptions options)
    : m_browser(browser),
      m_view(view),
      m_policy(
          [&options] {
            if (!options.jitter) options.jitter = random_jitter;
            return std::move(options);
          }(),
          zarn::RecoveryActions{
              [this](const zarn::NotConnectedNotice& notice) {
                m_pending_notice = zarn::not_connected_script(notice);
                m_browser.load_own_page(zarn::kNotConnectedPage);
              },
              [this] { m_browser.load_start(); },
              [this] {
                webkit_web_view_terminate_web_process(m_view);
                m_browser.load_start();
              },
              [this](zarn::Connection connection) { m_browser.notify_connection(connection); },
              [](std::string_view line) {
                std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                std::fflush(stderr);
              }}),
      // A fresh start: an empty document first, so nothing of the page from before the sleep stays.
      m_resume([this] { m_browser.load_start_page(); }),
      m_own_page_uri(std::string(zarn::kLocalOrigin) + std::string(zarn::kNotConnectedPage)) {
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::load_failed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(Signals::tls_failed), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::load_changed), this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(Signals::responsive_changed), this);
  m_network = g_network_monitor_get_default();
  g_signal_connect(m_network, "network-changed", G_CALLBACK(Signals::network_changed), this);
  m_probe_cancel = g_cancellable_new();
  m_probe_timer = g_timeout_add(kProbeIntervalMs, &Signals::probe_timer, this);
  // Only a system bus that exists counts; none is ever started for this.
  const char* system_bus = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if ((system_bus && *system_bus) || g_file_test("/run/dbus/system_bus_socket", G_FILE_TEST_EXISTS)) {
    g_bus_get(G_BUS_TYPE_SYSTEM, m_probe_cancel, &Signals::system_bus_ready, this);
  }
}

void RecoveryHost::watch_sleep(GDBusConnection* system_bus) {
  m_system_bus = system_bus;
  m_sleep_subscription = g_dbus_connection_signal_subscribe(
      system_bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Signals::prepare_for_sleep, this, nullptr);
}

RecoveryHost::~RecoveryHost() {
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_signal_handlers_disconnect_by_data(m_network, this);
  if (m_timer != 0) g_source_remove(m_timer);
  if (m_probe_timer != 0) g_source_remove(m_probe_timer);
  g_cancellable_cancel(m_probe_cancel);
  g_object_unref(m_probe_cancel);
  if (m_system_bus) {
    if (m_sleep_subscription != 0) g_dbus_connection_signal_unsubscribe(m_system_bus, m_sleep_subscription);
    g_object_unref(m_system_bus);
  }
}

void RecoveryHost::response(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (!uri) return;
  const auto frame = webkit_response_policy_decision_is_main_frame_main_resource(decision)
                         ? zarn::DocumentFrame::Top
                         : zarn::DocumentFrame::Sub;
  m_policy.document_response(frame, uri, static_cast<int>(webkit_uri_response_get_status_code(response)), now());
  after_event();
}

void RecoveryHost::web_process_crashed() {
  m_probe_outstanding = false;
  m_engine_unresponsive = false;
  m_policy.web_process_crashed(now());
  after_event();
}

void RecoveryHost::send_probe() {
  if (m_probe_outstanding) {
    if (now() - m_probe_sent >= kProbePatience) {
      m_policy.responsiveness(false, m_probe_sent);
      after_event();
    }
    return;
  }
  m_probe_outstanding = true;
  m_probe_sent = now();
  webkit_web_view_evaluate_javascript(m_view, "0", -1, kProbeWorld, nullptr, m_probe_cancel,
                                      &Signals::probe_answered, this);
}

void RecoveryHost::after_event() {
  if (m_timer != 0) {
    g_source_remove(m_timer);
    m_timer = 0;
  }
  auto deadline = m_policy.next_deadline();
  if (const auto resume = m_resume.next_deadline(); resume && (!deadline || *resume < *deadline)) deadline = resume;
  if (!deadline) return;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now());
  m_timer = g_timeout_add(static_cast<guint>(std::max<long long>(wait.count(), 0)), &Signals::timer, this);
}

}  // namespace browser_host
