#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "browser_host/gobject_ptr.hpp"
#include "browser_host/guarded.hpp"
#include "browser_host/webkitgtk.hpp"
#include "drops.hpp"
#include "engine.hpp"
#include "footprint.hpp"
#include "navigation_frame.hpp"
#include "system_events.hpp"
#include "zarn/command_bridge.hpp"
#include "zarn/http.hpp"

namespace browser_host {

namespace {

constexpr const char* kMessageHandler = "zarn";
// An isolated world: the probe neither sees nor is seen by the page's own scripts.
constexpr const char* kProbeWorld = "zarn-probe";
// The Browser a web view belongs to, and whose request to the alert server a resource is: a
// resource can outlive the host that watched it start.
constexpr const char* kBrowserKey = "zarn-browser";
constexpr const char* kServerRequestKey = "zarn-server-request";

// Runs first in every document: a frozen, non-writable, non-configurable channel object whose one
// member posts a message to the host.
std::string page_channel_script() {
  return "Object.defineProperty(window, '" + std::string(kPageChannelObject) +
         "', { value: Object.freeze({ postMessage: function (message) { "
         "window.webkit.messageHandlers." + kMessageHandler + ".postMessage(message); } }) });";
}

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

gboolean to_gboolean(Toggle toggle) { return toggle == Toggle::On ? TRUE : FALSE; }

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

bool is_cancellation(const GError* error) {
  // The navigation hook and the host's own loads replace documents on purpose: those loads end
  // cancelled or interrupted, which is no failure of the server.
  if (error->domain == WEBKIT_POLICY_ERROR) return true;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return true;
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The failure a top-level load reports, in the recovery policy's terms; nothing for a load that was
// cancelled or replaced on purpose.
std::optional<zarn::LoadFailure> classify(const GError* error) {
  if (!error || is_cancellation(error)) return std::nullopt;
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

// A timer of the main loop for the page host.
class LoopTimer final : public PageTimer {
 public:
  explicit LoopTimer(std::function<void()> fire) : m_fire(std::move(fire)) {}
  ~LoopTimer() override { stop(); }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  void start(std::chrono::milliseconds delay) override {
    stop();
    m_source = g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)), &due, this);
  }
  void stop() override {
    if (m_source != 0) g_source_remove(std::exchange(m_source, 0));
  }

 private:
  static gboolean due(gpointer data) noexcept {
    auto* self = static_cast<LoopTimer*>(data);
    self->m_source = 0;
    guarded("page timer", [&] { self->m_fire(); });
    return G_SOURCE_REMOVE;
  }

  std::function<void()> m_fire;
  guint m_source = 0;
};

}  // namespace

// Signal handlers; each receives the Browser that owns the web view.
struct Browser::Signals {
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    gboolean handled = FALSE;
    guarded("navigation decision", [&] {
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        handled = self->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        handled = self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      }
    });
    return handled;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("load event", [&] {
      switch (event) {
        case WEBKIT_LOAD_STARTED:
          self->m_page->load_started();
          break;
        case WEBKIT_LOAD_COMMITTED:
          self->m_page->committed(view_uri(view));
          break;
        case WEBKIT_LOAD_FINISHED: {
          const std::string uri = view_uri(view);
          if (uri == "about:blank") self->m_page->blank_finished();
          self->m_page->finished(uri);
          break;
        }
        default:
          break;
      }
    });
  }

  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                              gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    bool handled = false;
    guarded("load failure", [&] {
      handled = self->m_page->load_failed(uri ? uri : "", classify(error), error && error->message ? error->message : "");
    });
    // Handled means our own page is on its way: WebKit's error page would replace it.
    return handled ? TRUE : FALSE;
  }

  static gboolean tls_failed(WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags,
                             gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    // Shown and retried like any other failure; the certificate is never accepted here.
    guarded("certificate failure", [&] { (void)self->m_page->load_failed(uri ? uri : "", zarn::LoadFailure::Tls, ""); });
    return TRUE;
  }

  static void responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("responsiveness",
            [&] { self->m_page->responsiveness_changed(webkit_web_view_get_is_web_process_responsive(view)); });
  }

  static void probe_answered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    // Called once for every probe: answered, failed or cancelled with its browser.
    using Answered = std::function<void(std::string_view)>;
    std::unique_ptr<Answered> answered(static_cast<Answered*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string json;
    if (value) {
      if (gchar* text = jsc_value_to_json(value, 0)) {
        json = text;
        g_free(text);
      }
      g_object_unref(value);
    }
    if (error) g_error_free(error);
    // Cancelled: the host is gone. Any other answer, even an error from a page without a document,
    // means the process is alive.
    if (cancelled) return;
    guarded("probe answer", [&] { (*answered)(json); });
  }

  // Every request of every document, frames included: those to the alert server tell whether it
  // answers. Their resources tell the outcome; the handlers go with the web view.
  static void resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                    gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("request watch", [&] {
      const char* uri = webkit_uri_request_get_uri(request);
      const char* method = webkit_uri_request_get_http_method(request);
      const auto source = self->m_page->server_request(uri ? uri : "", method ? method : "GET");
      if (!source) return;
      g_object_set_data(G_OBJECT(resource), kServerRequestKey,
                        GINT_TO_POINTER(*source == zarn::ServerRequest::Own ? 2 : 1));
      const auto flags = static_cast<GConnectFlags>(0);
      g_signal_connect_object(resource, "finished", G_CALLBACK(resource_finished), view, flags);
      g_signal_connect_object(resource, "failed", G_CALLBACK(resource_failed), view, flags);
      g_signal_connect_object(resource, "failed-with-tls-errors", G_CALLBACK(resource_tls_failed), view, flags);
    });
  }

  static Browser* browser_of(gpointer view) {
    return static_cast<Browser*>(g_object_get_data(G_OBJECT(view), kBrowserKey));
  }

  static zarn::ServerRequest source_of(WebKitWebResource* resource) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(resource), kServerRequestKey)) == 2 ? zarn::ServerRequest::Own
                                                                                          : zarn::ServerRequest::Page;
  }

  // Also after a failure, which then has no answer (status 0).
  static void resource_finished(WebKitWebResource* resource, gpointer view) noexcept {
    Browser* self = browser_of(view);
    if (!self) return;
    guarded("request answer", [&] {
      WebKitURIResponse* response = webkit_web_resource_get_response(resource);
      const int status = response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
      self->m_page->request_answered(source_of(resource), status);
    });
  }

  static void resource_failed(WebKitWebResource* resource, GError* error, gpointer view) noexcept {
    Browser* self = browser_of(view);
    if (!self) return;
    guarded("request failure", [&] { self->m_page->request_failed(source_of(resource), classify(error)); });
  }

  static void resource_tls_failed(WebKitWebResource* resource, GTlsCertificate*, GTlsCertificateFlags,
                                  gpointer view) noexcept {
    Browser* self = browser_of(view);
    if (!self) return;
    guarded("request failure", [&] { self->m_page->request_failed(source_of(resource), zarn::LoadFailure::Tls); });
  }

  static void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("title notice", [&] {
      const char* title = webkit_web_view_get_title(view);
      if (self->m_settings.callbacks.title) self->m_settings.callbacks.title(title ? title : "");
    });
  }

  static void zoom_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    if (self->m_settings.zoom_keys == Toggle::Off && webkit_web_view_get_zoom_level(view) != 1.0) {
      webkit_web_view_set_zoom_level(view, 1.0);
    }
  }

  static gboolean scroll(GtkWidget*, GdkEventScroll* event, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    // Ctrl with the wheel zooms in browsers; with zoom keys off the page keeps its size.
    return self->m_settings.zoom_keys == Toggle::Off && (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
  }

  static gboolean any_event(GtkWidget*, GdkEvent* event, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    switch (event->type) {
      case GDK_KEY_PRESS:
      case GDK_BUTTON_PRESS:
      case GDK_TOUCH_BEGIN:
        guarded("top-level watch", [&] { self->m_page->user_input(); });
        break;
      default:
        break;
    }
    return self->m_settings.zoom_keys == Toggle::Off && event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
  }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) noexcept {
    // Connected only while the record turns the engine's own menu off: no menu opens.
    return TRUE;
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    // No new windows: a page's window.open() yields null.
    return nullptr;
  }

  static void close(WebKitWebView* view, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("close", [&] {
      self->keep_parent(gtk_widget_get_parent(GTK_WIDGET(view)));
      gtk_widget_destroy(GTK_WIDGET(view));
      self->m_page->page_closed();
    });
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) noexcept {
    // Our own teardown and restarts end the web process on purpose; only a crash leaves a dead page
    // behind.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<Browser*>(data);
    guarded("web process restart", [&] { self->m_page->web_process_crashed(); });
  }

  static void destroyed(GtkWidget*, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    self->m_view_destroyed = true;
    guarded("web view gone", [&] { self->m_page->stop(); });
  }

  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("web message", [&] {
      JSCValue* value = webkit_javascript_result_get_js_value(result);
      if (!value || !jsc_value_is_string(value) || !self->m_settings.callbacks.message) return;
      gchar* text = jsc_value_to_string(value);
      std::string copy(text ? text : "");
      g_free(text);
      // WebKitGTK says neither which frame nor which origin sent a message, and the address at hand
      // is the top level's: a frame of another site would be judged as the alert page. Command calls
      // (PageCommands) are refused here; this engine's bridge is a scheme of its own that no
      // local-address rule blocks, so pages never need this road.
      if (copy.starts_with(std::string(zarn::kPageCommandTag) + "\n")) return;
      self->m_settings.callbacks.message(view_uri(self->m_view), copy);
    });
  }
};

Browser::Browser(BrowserSettings settings) : m_settings(std::move(settings)) {}

void Browser::load(const std::string& uri) {
  if (m_view_destroyed) return;
  m_requested_uri = uri;
  webkit_web_view_load_uri(m_view, uri.c_str());
}

bool Browser::load_blank() {
  if (m_view_destroyed) return false;
  webkit_web_view_load_html(m_view, "", "about:blank");
  return true;
}

void Browser::run_script(const std::string& script) { (void)eval(script); }

void Browser::probe(const std::string& script, std::function<void(std::string_view result)> answered) {
  if (m_view_destroyed) return;
  // Any answer comes from a running web process: the sandbox, if on, let it start.
  auto heard = [engine = m_engine, answered = std::move(answered)](std::string_view result) {
    engine->web_process_answered();
    answered(result);
  };
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, kProbeWorld, nullptr, m_probe_cancel,
                                      &Signals::probe_answered,
                                      new std::function<void(std::string_view)>(std::move(heard)));
}

void Browser::keep_parent(GtkWidget* parent) {
  if (m_parent) g_object_remove_weak_pointer(G_OBJECT(m_parent), reinterpret_cast<gpointer*>(&m_parent));
  m_parent = parent;
  if (m_parent) g_object_add_weak_pointer(G_OBJECT(m_parent), reinterpret_cast<gpointer*>(&m_parent));
}

bool Browser::recreate() {
  if (!m_view_destroyed || !m_parent) return false;
  // The old view's signals all went with it; its last reference goes now.
  attach_browser(m_view, nullptr);
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_object_set_data(G_OBJECT(m_view), kBrowserKey, nullptr);
  g_object_unref(std::exchange(m_view, nullptr));
  m_view_destroyed = false;
  m_requested_uri.clear();
  m_allowed_main_uri.clear();
  create_view(m_parent);
  load(m_settings.url);
  return true;
}

bool Browser::end_web_process() {
  if (m_view_destroyed) return false;
  webkit_web_view_terminate_web_process(m_view);
  return true;
}

std::unique_ptr<PageTimer> Browser::make_timer(std::function<void()> fire) {
  return std::make_unique<LoopTimer>(std::move(fire));
}

bool Browser::decide_navigation(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return false;
  if (m_page->document_navigation(uri) == Navigation::Cancel) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
  }

  std::optional<std::string_view> dest;
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) dest = value;
  }
  const Redirect redirect = webkit_navigation_action_is_redirect(action) ? Redirect::Yes : Redirect::No;
  const FrameKind kind = classify_navigation(redirect, dest, uri, m_requested_uri);
  if (kind == FrameKind::Main && redirect == Redirect::No) m_requested_uri.clear();
  if (kind != FrameKind::Main) return false;
  if (m_page->top_level_navigation(uri) == Navigation::Cancel) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  m_allowed_main_uri = uri;
  return false;
}

bool Browser::decide_response(WebKitResponsePolicyDecision* decision) {
  // Top-level navigations the request stage could not place (links, scripts, forms) are placed
  // here, before anything of their document is shown.
  const bool top = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (top && uri) {
    const bool asked_already = m_allowed_main_uri == uri;
    m_allowed_main_uri.clear();
    if (!asked_already && m_page->top_level_navigation(uri) == Navigation::Cancel) {
      webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
      return true;
    }
  }
  // The answer tells whether the watched page is there.
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (const char* answered = response ? webkit_uri_response_get_uri(response) : nullptr) {
    m_page->document_response(top ? zarn::DocumentFrame::Top : zarn::DocumentFrame::Sub, answered,
                              static_cast<int>(webkit_uri_response_get_status_code(response)));
  }
  return false;
}

zarn::Result<std::unique_ptr<Browser>> Browser::create(BrowserSettings settings) {
  if (!runtime_available()) {
    show_runtime_missing_dialog();
    return zarn::lasting_error("the WebKitGTK runtime is not available");
  }
  std::unique_ptr<Browser> self(new Browser(std::move(settings)));
  const BrowserSettings& s = self->m_settings;
  // The page host is there before any signal of the web view can ask for it.
  self->m_probe_cancel = g_cancellable_new();
  self->m_page = std::make_unique<PageHost>(self->m_settings, static_cast<PageAdapter&>(*self));

  self->m_data_folder = data_folder_path(s.data_folder_name);
  if (g_mkdir_with_parents(self->m_data_folder.c_str(), 0700) != 0) {
    return zarn::make_error("cannot create the browser data folder " + self->m_data_folder + ": " +
                            std::strerror(errno));
  }
  auto engine = Engine::obtain(self->m_data_folder, s.trusted_certificates);
  if (!engine) return engine.error();
  self->m_engine = std::move(engine.value());
  for (const auto& scheme : s.schemes) self->m_engine->register_scheme(scheme.name);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  self->m_content_manager = manager;
  std::string signal = std::string("script-message-received::") + kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(Signals::message), self.get());
  webkit_user_content_manager_register_script_message_handler(manager, kMessageHandler);
  add_script(manager, page_channel_script());
  for (const auto& script : s.initialization_scripts) add_script(manager, script);

  self->m_web_settings = GObjectPtr<WebKitSettings>(webkit_settings_new());
  WebKitSettings* web_settings = self->m_web_settings.get();
  webkit_settings_set_enable_javascript(web_settings, to_gboolean(s.scripts));
  webkit_settings_set_enable_developer_extras(web_settings, to_gboolean(s.developer_tools));
  webkit_settings_set_media_playback_requires_user_gesture(web_settings, s.autoplay == Toggle::On ? FALSE : TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, to_gboolean(s.swipe_navigation));
  apply_footprint_settings(web_settings);
  self->m_policies = GObjectPtr<WebKitWebsitePolicies>(webkit_website_policies_new_with_policies(
      "autoplay", s.autoplay == Toggle::On ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr));

  self->create_view(nullptr);
  if (!self->report_sandbox()) return self;
  if (self->m_page->recovers()) self->m_system = std::make_unique<SystemEvents>(*self->m_page);

  self->m_page->load_start();
  return self;
}

bool Browser::report_sandbox() {
  const std::optional<std::string>& missing = m_engine->sandbox_missing();
  if (!missing) return true;
  const BrowserCallbacks& callbacks = m_settings.callbacks;
  if (m_settings.sandbox == zarn::PageSandbox::Required) {
    // Nothing is loaded, so no page ever runs unconfined; the view stays empty and the page is shown
    // as not watched, never silently missing.
    if (callbacks.log) {
      callbacks.log(PageLog::Sandbox, "the page sandbox cannot start (" + *missing +
                                          ") and this computer's policy requires it: no page is loaded");
    }
    if (callbacks.connection) callbacks.connection(zarn::Connection::NoPage, kSandboxRequiredReason);
    return false;
  }
  if (callbacks.log) {
    callbacks.log(PageLog::Sandbox, "the page sandbox cannot start (" + *missing + "): watching without it");
  }
  return true;
}

void Browser::create_view(GtkWidget* parent) {
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_engine->context(),
                                            "user-content-manager", m_content_manager, "settings",
                                            m_web_settings.get(), "website-policies", m_policies.get(), nullptr));
  g_object_ref_sink(view);
  m_view = WEBKIT_WEB_VIEW(view);
  attach_browser(m_view, &m_settings);
  g_object_set_data(G_OBJECT(view), kBrowserKey, this);

  Browser* self = this;
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decide_policy), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::load_changed), self);
  g_signal_connect(view, "notify::title", G_CALLBACK(Signals::title_changed), self);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(Signals::zoom_changed), self);
  g_signal_connect(view, "scroll-event", G_CALLBACK(Signals::scroll), self);
  g_signal_connect(view, "event", G_CALLBACK(Signals::any_event), self);
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), self);
  g_signal_connect(view, "close", G_CALLBACK(Signals::close), self);
  g_signal_connect(view, "destroy", G_CALLBACK(Signals::destroyed), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Signals::web_process_terminated), self);
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::load_failed), self);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(Signals::responsive_changed), self);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(Signals::resource_load_started), self);
  if (m_settings.default_context_menus == Toggle::Off) {
    g_signal_connect(view, "context-menu", G_CALLBACK(Signals::context_menu), self);
  }

  if (m_page->recovers()) {
    // Without recovery a certificate failure is WebKit's own to show, as any other failure.
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(Signals::tls_failed), self);
  }
  block_external_drops(view);
  if (parent) {
    gtk_container_add(GTK_CONTAINER(parent), view);
    gtk_widget_show(view);
  }
}

Browser::~Browser() {
  m_system.reset();
  m_page.reset();
  if (m_probe_cancel) {
    g_cancellable_cancel(m_probe_cancel);
    g_object_unref(m_probe_cancel);
  }
  if (m_view) {
    attach_browser(m_view, nullptr);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_set_data(G_OBJECT(m_view), kBrowserKey, nullptr);
    if (!m_view_destroyed) gtk_widget_destroy(GTK_WIDGET(m_view));
    g_object_unref(m_view);
  }
  if (m_content_manager) {
    g_signal_handlers_disconnect_by_data(m_content_manager, this);
    g_object_unref(m_content_manager);
  }
  keep_parent(nullptr);
}

GtkWidget* Browser::widget() const { return m_view_destroyed ? nullptr : GTK_WIDGET(m_view); }

zarn::Result<void> Browser::eval(std::string_view script) {
  if (!m_view || m_view_destroyed) return zarn::make_error("the browser has been closed");
  webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

zarn::Result<void> Browser::load_html_at_start(std::string_view html) {
  if (!m_view || m_view_destroyed) return zarn::make_error("the browser has been closed");
  m_pending_html = std::string(html);
  // Asked from inside a navigation decision, a new load would replace the one being decided while
  // the engine still holds it.
  if (!m_html_timer) {
    m_html_timer = make_timer([this] {
      if (m_view_destroyed || m_pending_html.empty()) return;
      // The host's own load of the start address: the navigation decision places it at the top level.
      m_requested_uri = m_settings.url;
      const std::string document = std::exchange(m_pending_html, std::string());
      webkit_web_view_load_html(m_view, document.c_str(), m_settings.url.c_str());
    });
  }
  m_html_timer->start(std::chrono::milliseconds(0));
  return {};
}

}  // namespace browser_host
