#include "engine.hpp"

#include <glib/gstdio.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "body_reader.hpp"
#include "footprint.hpp"
#include "browser_host/gobject_ptr.hpp"
#include "browser_host/scheme_request.hpp"

namespace browser_host {
namespace {

// The engine is shared while any browser uses it and goes with the last one.
std::weak_ptr<Engine>& live_engine() {
  static std::weak_ptr<Engine> engine;
  return engine;
}

GQuark settings_quark() { return g_quark_from_static_string("browser-host-settings"); }

// Everything but the body, which only a request that passed its scheme's screen has read.
zarn::HttpRequest read_head(WebKitURISchemeRequest* request) {
  zarn::HttpRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<zarn::HttpRequest*>(data)->headers.emplace_back(name, value);
        },
        &out);
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, const zarn::HttpResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                        response.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [key, value] : response.headers) {
    soup_message_headers_append(headers, key.c_str(), value.c_str());
    if (g_ascii_strcasecmp(key.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// A request waiting for its one answer (serve_scheme_request gives no second).
struct PendingAnswer {
  GObjectPtr<WebKitURISchemeRequest> request;
};

struct AnswerTask {
  std::shared_ptr<PendingAnswer> pending;
  zarn::HttpResponse response;
};

void answer_on_main_thread(std::shared_ptr<PendingAnswer> pending, zarn::HttpResponse response) {
  auto* task = new AnswerTask{std::move(pending), std::move(response)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<AnswerTask*>(data);
        finish(answer->pending->request.get(), answer->response);
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<AnswerTask*>(data); });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) noexcept {
  try {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const BrowserSettings* settings = view ? attached_settings(view) : nullptr;
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    const HostScheme* target = nullptr;
    if (settings && scheme) {
      for (const auto& candidate : settings->schemes) {
        if (candidate.name == scheme) target = &candidate;
      }
    }
    if (!target || !target->handler) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for this scheme");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto pending = std::make_shared<PendingAnswer>();
    pending->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
    serve_scheme_request(*target, read_head(request),
                         SchemeExchange{[pending](std::size_t limit, BodyRead done) {
                                          read_body_apart(pending->request.get(), limit, std::move(done));
                                        },
                                        [pending](zarn::HttpResponse response) {
                                          answer_on_main_thread(pending, std::move(response));
                                        }});
  } catch (const std::exception& error) {
    g_warning("host scheme request failed: %s", error.what());
  } catch (...) {
    g_warning("host scheme request failed");
  }
}

// The data manager keeps site storage in the profile but cookies only in memory, so the login to the
// server would be gone at every start. The engine writes each change to this file as it happens.
void keep_cookies(WebKitWebsiteDataManager* manager, const std::string& data_folder) {
  const std::string file = data_folder + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

// WebKit starts each web process inside bubblewrap, with a D-Bus proxy beside it, both from these
// fixed places.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";
// In the profile folder while no web process of a start with the sandbox on has answered yet.
constexpr const char* kSandboxMark = "sandbox-starting";

// Why WebKit's sandbox cannot start here, or nothing when it can. WebKit itself finds out only when
// its first web process fails to start, and the page would then never load; so bubblewrap is tried
// once here with the namespaces WebKit asks of it, and the sandbox is turned on only if that works.
std::optional<std::string> sandbox_refusal() {
  if (!g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE)) return std::string(kBubblewrap) + " is not installed";
  if (!g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE)) return std::string(kDbusProxy) + " is not installed";
  const char* argv[] = {kBubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true", nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                    nullptr, nullptr, &errors, &status, &error);
  std::optional<std::string> refusal;
  if (!ran) {
    refusal = std::string(kBubblewrap) + " cannot be run: " + (error ? error->message : "unknown error");
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    // bubblewrap's own first line says which namespace the system refused.
    std::string said = errors ? errors : "";
    said = said.substr(0, said.find('\n'));
    refusal = std::string(kBubblewrap) + " cannot create its namespaces here" + (said.empty() ? "" : ": " + said);
  }
  if (error) g_error_free(error);
  g_free(errors);
  return refusal;
}

}  // namespace

void attach_browser(WebKitWebView* view, const BrowserSettings* settings) {
  g_object_set_qdata(G_OBJECT(view), settings_quark(), const_cast<BrowserSettings*>(settings));
}

const BrowserSettings* attached_settings(WebKitWebView* view) {
  return static_cast<const BrowserSettings*>(g_object_get_qdata(G_OBJECT(view), settings_quark()));
}

zarn::Result<std::shared_ptr<Engine>> Engine::obtain(
    const std::string& data_folder, const std::vector<zarn::TrustedCertificate>& certificates) {
  if (auto engine = live_engine().lock()) {
    if (engine->m_data_folder != data_folder) {
      return zarn::make_error("a browser profile is already open in " + engine->m_data_folder);
    }
    return engine;
  }
  std::shared_ptr<Engine> engine(new Engine());
  engine->m_data_folder = data_folder;
  std::string cache = data_folder + "/cache";
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Both before any engine process starts: the network process takes its settings when it is
  // created, the web processes theirs from the context they are made for.
  WebKitMemoryPressureSettings* network = memory_pressure_settings(EngineProcess::Network);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  webkit_memory_pressure_settings_free(network);
  WebKitMemoryPressureSettings* web = memory_pressure_settings(EngineProcess::Web);
  engine->m_context = GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), "memory-pressure-settings", web, nullptr)));
  webkit_memory_pressure_settings_free(web);
  if (!engine->m_context) return zarn::make_error("cannot create a WebKitGTK web context");
  // One document, kept for the day: no back-forward pages, and the smallest memory cache.
  webkit_web_context_set_cache_model(engine->m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Before any web view, so no web process ever runs outside it. WebKit binds into the sandbox what
  // a page needs (fonts, the sound server, the display); the profile stays with the network process,
  // outside it, so no path of ours is added.
  engine->m_sandbox_missing = sandbox_refusal();
  // A web process that cannot be started inside the sandbox after all (its D-Bus proxy refused, say,
  // for an accessibility bus address that went stale) ends the whole client inside the engine, where
  // nothing can catch it. So a start with the sandbox on leaves a mark in the profile until its first
  // web process has answered; a start that finds the mark left behind runs without the sandbox,
  // says so, and the one after it tries the sandbox again.
  engine->m_sandbox_mark = data_folder + "/" + kSandboxMark;
  if (!engine->m_sandbox_missing && g_file_test(engine->m_sandbox_mark.c_str(), G_FILE_TEST_EXISTS)) {
    engine->m_sandbox_missing = "the previous start ended before its first page inside the sandbox";
    (void)g_remove(engine->m_sandbox_mark.c_str());
  } else if (!engine->m_sandbox_missing) {
    (void)g_file_set_contents(engine->m_sandbox_mark.c_str(), "", 0, nullptr);
    webkit_web_context_set_sandbox_enabled(engine->m_context.get(), TRUE);
  }
  webkit_website_data_manager_set_tls_errors_policy(manager.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  keep_cookies(manager.get(), data_folder);
  for (const auto& trusted : certificates) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(trusted.pem.c_str(), -1, &error);
    if (!certificate) {
      std::string message = "cannot read the trusted certificate for " + trusted.host + ": " +
                            (error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return zarn::make_error(message);
    }
    webkit_web_context_allow_tls_certificate_for_host(engine->m_context.get(), certificate,
                                                      trusted.host.c_str());
    g_object_unref(certificate);
  }
  live_engine() = engine;
  return engine;
}

// An engine that goes away in order (Quit, a signal at logout) was no start that failed inside the
// sandbox, even if it ended before its first page answered: only a start that died keeps the mark.
Engine::~Engine() { web_process_answered(); }

void Engine::web_process_answered() {
  if (m_sandbox_mark.empty()) return;
  (void)g_remove(m_sandbox_mark.c_str());
  m_sandbox_mark.clear();
}

void Engine::register_scheme(const std::string& name) {
  if (m_schemes.contains(name)) return;
  m_schemes.insert(name);
  webkit_web_context_register_uri_scheme(
      m_context.get(), name.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { on_scheme_request(request, data); },
      nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

}  // namespace browser_host
