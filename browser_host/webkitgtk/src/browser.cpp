#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "browser_host/webkitgtk.hpp"
#include "drops.hpp"
#include "engine.hpp"
#include "footprint.hpp"
#include "browser_host/gobject_ptr.hpp"
#include "browser_host/guarded.hpp"
#include "navigation_frame.hpp"
#include "zarn/http.hpp"
#include "recovery.hpp"

namespace browser_host {

namespace {

constexpr const char* kMessageHandler = "zarn";
constexpr guint kRestartDelayMs = 1000;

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
        if (!handled && self->m_recovery) self->m_recovery->response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      }
    });
    return handled;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("top-level watch", [&] {
      if (event == WEBKIT_LOAD_COMMITTED) self->top_level_committed(view_uri(view));
      if (event == WEBKIT_LOAD_FINISHED && self->m_start_after_blank && view_uri(view) == "about:blank") {
        self->m_start_after_blank = false;
        self->schedule_start_load(0);
      }
    });
    guarded("load notice", [&] {
      const auto& notify = self->m_settings.callbacks.load;
      if (!notify) return;
      if (event == WEBKIT_LOAD_COMMITTED) notify(LoadEvent::Started, view_uri(view));
      if (event == WEBKIT_LOAD_FINISHED) notify(LoadEvent::Finished, view_uri(view));
    });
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
        guarded("top-level watch", [&] { self->user_input(); });
        break;
      default:
        break;
    }
    return self->m_settings.zoom_keys == Toggle::Off && event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    // No new windows: a page's window.open() yields null.
    return nullptr;
  }

  static void close(WebKitWebView* view, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("close", [&] {
      gtk_widget_destroy(GTK_WIDGET(view));
      if (self->m_settings.callbacks.closed) self->m_settings.callbacks.closed();
    });
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) noexcept {
    // Our own teardown ends the web process on purpose; only a crash leaves a dead page behind.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<Browser*>(data);
    guarded("web process restart", [&] {
      if (self->m_recovery) {
        self->m_recovery->web_process_crashed();
      } else {
        self->restart_after_crash();
      }
    });
  }

  static gboolean restart(gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    self->m_restart_source = 0;
    guarded("page reload", [&] {
      if (self->m_view_destroyed) return;
      self->load_start();
    });
    return G_SOURCE_REMOVE;
  }

  static gboolean blank_then_start(gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    self->m_restart_source = 0;
    guarded("page reload", [&] {
      if (self->m_view_destroyed) return;
      // Another site's page stays on top until something else commits, and the navigation hook must
      // never mistake it for ours: an empty document goes first, the start address once it is there.
      self->m_start_after_blank = true;
      webkit_web_view_load_html(self->m_view, "", "about:blank");
    });
    return G_SOURCE_REMOVE;
  }

  static gboolean watch_due(gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    self->m_watch_source = 0;
    guarded("top-level watch", [&] {
      const auto deadline = self->m_watch ? self->m_watch->deadline() : std::nullopt;
      if (!deadline) return;
      if (zarn::TopLevelWatch::Clock::now() < *deadline) {
        self->arm_watch();
        return;
      }
      std::fprintf(stderr, "corlith-tessaly: %s\n", zarn::TopLevelWatch::away_line().c_str());
      std::fflush(stderr);
      self->load_start_page();
    });
    return G_SOURCE_REMOVE;
  }

  static void destroyed(GtkWidget*, gpointer data) noexcept {
    static_cast<Browser*>(data)->m_view_destroyed = true;
  }

  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
    auto* self = static_cast<Browser*>(data);
    guarded("web message", [&] {
      JSCValue* value = webkit_javascript_result_get_js_value(result);
      if (!value || !jsc_value_is_string(value) || !self->m_settings.callbacks.message) return;
      gchar* text = jsc_value_to_string(value);
      std::string copy(text ? text : "");
      g_free(text);
      self->m_settings.callbacks.message(view_uri(self->m_view), copy);
    });
  }
};

Browser::Browser(BrowserSettings settings) : m_settings(std::move(settings)) {}

bool Browser::refuse_scheme(WebKitPolicyDecision* decision, const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);  // interned, not to be freed
  if (!scheme) return false;
  for (const auto& host_scheme : m_settings.schemes) {
    if (host_scheme.name != scheme) continue;
    // The host's own load of one of its pages is the one navigation such a scheme allows, once.
    if (host_scheme.navigation == SchemeNavigation::HostOnly && !m_own_load_uri.empty() && m_own_load_uri == uri) {
      m_own_load_uri.clear();
      return false;
    }
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;
}

void Browser::load(const std::string& uri) {
  m_requested_uri = uri;
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  for (const auto& host_scheme : m_settings.schemes) {
    if (scheme && host_scheme.name == scheme) m_own_load_uri = uri;
  }
  webkit_web_view_load_uri(m_view, uri.c_str());
}

void Browser::load_start_page() {
  if (m_view_destroyed) return;
  if (m_restart_source != 0) g_source_remove(m_restart_source);
  // Never from inside the engine's own signal handlers: the navigation hook asks for this while a
  // navigation decision is still open.
  m_restart_source = g_idle_add(&Signals::blank_then_start, this);
}

void Browser::schedule_start_load(guint delay_ms) {
  if (m_restart_source != 0 || m_view_destroyed) return;
  m_restart_source = g_timeout_add(delay_ms, &Signals::restart, this);
}

void Browser::top_level_committed(const std::string& uri) {
  m_committed_uri = uri;
  if (!m_watch) return;
  m_watch->committed(uri, zarn::TopLevelWatch::Clock::now());
  arm_watch();
}

void Browser::user_input() {
  if (!m_watch) return;
  m_watch->user_input(zarn::TopLevelWatch::Clock::now());
}

void Browser::arm_watch() {
  if (m_watch_source != 0) {
    g_source_remove(m_watch_source);
    m_watch_source = 0;
  }
  const auto deadline = m_watch ? m_watch->deadline() : std::nullopt;
  if (!deadline || m_view_destroyed) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - zarn::TopLevelWatch::Clock::now());
  m_watch_source = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)), &Signals::watch_due, this);
}

bool Browser::ask_navigation(WebKitPolicyDecision* decision, const char* uri) {
  const auto& callback = m_settings.callbacks.navigation;
  if (!callback || callback(uri) == Navigation::Allow) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

bool Browser::decide_navigation(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return false;
  if (refuse_scheme(WEBKIT_POLICY_DECISION(decision), uri)) return true;

  std::optional<std::string_view> dest;
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) dest = value;
  }
  const Redirect redirect = webkit_navigation_action_is_redirect(action) ? Redirect::Yes : Redirect::No;
  const FrameKind kind = classify_navigation(redirect, dest, uri, m_requested_uri);
  if (kind == FrameKind::Main && redirect == Redirect::No) m_requested_uri.clear();
  if (kind != FrameKind::Main) return false;
  if (ask_navigation(WEBKIT_POLICY_DECISION(decision), uri)) return true;
  m_allowed_main_uri = uri;
  return false;
}

bool Browser::decide_response(WebKitResponsePolicyDecision* decision) {
  // Top-level navigations the request stage could not place (links, scripts, forms) are placed
  // here, before anything of their document is shown.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return false;
  const bool asked_already = m_allowed_main_uri == uri;
  m_allowed_main_uri.clear();
  if (asked_already) return false;
  return ask_navigation(WEBKIT_POLICY_DECISION(decision), uri);
}

zarn::Result<std::unique_ptr<Browser>> Browser::create(BrowserSettings settings) {
  if (!runtime_available()) {
    show_runtime_missing_dialog();
    return zarn::make_error("the WebKitGTK runtime is not available");
  }
  std::unique_ptr<Browser> self(new Browser(std::move(settings)));
  const BrowserSettings& s = self->m_settings;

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

  GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(web_settings.get(), to_gboolean(s.scripts));
  webkit_settings_set_enable_developer_extras(web_settings.get(), to_gboolean(s.developer_tools));
  webkit_settings_set_media_playback_requires_user_gesture(web_settings.get(),
                                                           s.autoplay == Toggle::On ? FALSE : TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings.get(),
                                                              to_gboolean(s.swipe_navigation));
  apply_footprint_settings(web_settings.get());
  GObjectPtr<WebKitWebsitePolicies> policies(webkit_website_policies_new_with_policies(
      "autoplay", s.autoplay == Toggle::On ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr));

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->m_engine->context(),
                                            "user-content-manager", manager, "settings", web_settings.get(),
                                            "website-policies", policies.get(), nullptr));
  g_object_ref_sink(view);
  self->m_view = WEBKIT_WEB_VIEW(view);
  attach_browser(self->m_view, &self->m_settings);

  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decide_policy), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::load_changed), self.get());
  g_signal_connect(view, "notify::title", G_CALLBACK(Signals::title_changed), self.get());
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(Signals::zoom_changed), self.get());
  g_signal_connect(view, "scroll-event", G_CALLBACK(Signals::scroll), self.get());
  g_signal_connect(view, "event", G_CALLBACK(Signals::any_event), self.get());
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), self.get());
  g_signal_connect(view, "close", G_CALLBACK(Signals::close), self.get());
  g_signal_connect(view, "destroy", G_CALLBACK(Signals::destroyed), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Signals::web_process_terminated), self.get());
  // The browser's own context menu stays: no "context-menu" handler.

  if (auto home = zarn::Url::parse(s.url)) self->m_watch.emplace(home.value(), zarn::kLocalOrigin);
  if (s.recovery) self->m_recovery = std::make_unique<RecoveryHost>(*self, self->m_view, *s.recovery);
  block_external_drops(view);

  self->load_start();
  return self;
}

// A page whose web process crashed shows nothing and watches nothing, and an alert client that has
// silently stopped watching is the one failure that matters. So the start address is loaded again,
// as at start-up, after a short pause that keeps a renderer dying at once from spinning the CPU.
void Browser::restart_after_crash() { schedule_start_load(kRestartDelayMs); }

void Browser::load_start() {
  if (m_view_destroyed) return;
  load(m_settings.url);
}

void Browser::load_own_page(std::string_view path) {
  if (m_view_destroyed) return;
  load(std::string(zarn::kLocalOrigin) + std::string(path));
}

void Browser::notify_connection(zarn::Connection connection) {
  if (m_settings.callbacks.connection) m_settings.callbacks.connection(connection);
}

Browser::~Browser() {
  m_recovery.reset();
  if (m_restart_source != 0) g_source_remove(m_restart_source);
  if (m_watch_source != 0) g_source_remove(m_watch_source);
  if (m_view) {
    attach_browser(m_view, nullptr);
    g_signal_handlers_disconnect_by_data(m_view, this);
    if (!m_view_destroyed) gtk_widget_destroy(GTK_WIDGET(m_view));
    g_object_unref(m_view);
  }
  if (m_content_manager) {
    g_signal_handlers_disconnect_by_data(m_content_manager, this);
    g_object_unref(m_content_manager);
  }
}

GtkWidget* Browser::widget() const { return m_view_destroyed ? nullptr : GTK_WIDGET(m_view); }

zarn::Result<void> Browser::eval(std::string_view script) {
  if (!m_view || m_view_destroyed) return zarn::make_error("the browser has been closed");
  webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace browser_host
