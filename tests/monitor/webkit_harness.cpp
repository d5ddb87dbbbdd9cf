// A WebKitGTK page host driven over stdin/stdout with one JSON object per line, so the page
// monitor's tests and benchmark can run the same cases here as in Chromium.
//
// Requests:  {"id":1,"cmd":"scripts","scripts":["js", ...]}  document-start user scripts, all frames
//            {"id":2,"cmd":"load","url":"http://..."}         answered once the main frame loaded
//            {"id":3,"cmd":"eval","js":"return 1 + 1;"}       an async function body; its value
// Replies:   {"id":N,"ok":true,"value":...} or {"id":N,"ok":false,"error":"..."}
// The harness ends when its standard input closes.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

class Harness {
 public:
  static std::unique_ptr<Harness> create(FILE* replies, const std::string& proxy_uri);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Handles one request line; false when input is over.
  void handle_line(const std::string& line);

 private:
  explicit Harness(FILE* replies) : m_replies(replies) {}

  void reply(const json& id, bool ok, const json& value_or_error);
  void set_scripts(const json& id, const json& scripts);
  void load(const json& id, const std::string& url);
  void evaluate(const json& id, const std::string& body);

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              gpointer self) noexcept;
  static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept;

  FILE* m_replies;
  GObjectPtr<WebKitWebsiteDataManager> m_data_manager;
  GObjectPtr<WebKitWebContext> m_context;
  GObjectPtr<WebKitUserContentManager> m_content;
  GtkWidget* m_window = nullptr;  // owned by GTK once shown; destroyed in the destructor
  WebKitWebView* m_view = nullptr;
  std::optional<json> m_pending_load;
  std::string m_load_error;
  gulong m_load_changed_id = 0;
  gulong m_load_failed_id = 0;
  gulong m_create_id = 0;
};

std::unique_ptr<Harness> Harness::create(FILE* replies, const std::string& proxy_uri) {
  std::unique_ptr<Harness> harness(new Harness(replies));
  harness->m_data_manager.reset(webkit_website_data_manager_new_ephemeral());
  if (!proxy_uri.empty()) {
    // Every test host name resolves through the test server acting as a proxy, so pages can sit
    // on any host name without touching the machine's resolver.
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(proxy_uri.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        harness->m_data_manager.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  harness->m_context.reset(
      webkit_web_context_new_with_website_data_manager(harness->m_data_manager.get()));
  harness->m_content.reset(webkit_user_content_manager_new());

  harness->m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                 harness->m_context.get(), "user-content-manager",
                                                 harness->m_content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(harness->m_view);
  // As in the program: tones must play without a user gesture.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  harness->m_load_changed_id = g_signal_connect(harness->m_view, "load-changed",
                                                G_CALLBACK(on_load_changed), harness.get());
  harness->m_load_failed_id = g_signal_connect(harness->m_view, "load-failed",
                                               G_CALLBACK(on_load_failed), harness.get());
  harness->m_create_id =
      g_signal_connect(harness->m_view, "create", G_CALLBACK(on_create), harness.get());

  // A visible window keeps the page out of the engine's background throttling.
  harness->m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(harness->m_window), 800, 600);
  gtk_container_add(GTK_CONTAINER(harness->m_window), GTK_WIDGET(harness->m_view));
  gtk_widget_show_all(harness->m_window);
  return harness;
}

Harness::~Harness() {
  g_signal_handler_disconnect(m_view, m_load_changed_id);
  g_signal_handler_disconnect(m_view, m_load_failed_id);
  g_signal_handler_disconnect(m_view, m_create_id);
  gtk_widget_destroy(m_window);
}

void Harness::reply(const json& id, bool ok, const json& value_or_error) {
  json message = {{"id", id}, {"ok", ok}};
  message[ok ? "value" : "error"] = value_or_error;
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), m_replies);
  std::fflush(m_replies);
}

void Harness::handle_line(const std::string& line) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    reply(nullptr, false, "unparsable request");
    return;
  }
  const json id = request.value("id", json());
  const std::string command = request.value("cmd", "");
  if (command == "scripts") {
    set_scripts(id, request.value("scripts", json::array()));
  } else if (command == "load") {
    load(id, request.value("url", ""));
  } else if (command == "eval") {
    evaluate(id, request.value("js", ""));
  } else {
    reply(id, false, "unknown command: " + command);
  }
}

void Harness::set_scripts(const json& id, const json& scripts) {
  webkit_user_content_manager_remove_all_scripts(m_content.get());
  for (const auto& source : scripts) {
    // Injected the way the program injects the monitor: every frame, before the page's scripts.
    WebKitUserScript* script = webkit_user_script_new(
        source.get<std::string>().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    webkit_user_script_unref(script);
  }
  reply(id, true, nullptr);
}

void Harness::load(const json& id, const std::string& url) {
  if (m_pending_load) {
    reply(*m_pending_load, false, "load replaced by another load");
  }
  m_pending_load = id;
  m_load_error.clear();
  webkit_web_view_load_uri(m_view, url.c_str());
}

struct Evaluation {
  Harness* harness;
  json id;
};

void Harness::evaluate(const json& id, const std::string& body) {
  auto* evaluation = new Evaluation{this, id};
  webkit_web_view_call_async_javascript_function(m_view, body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_evaluated, evaluation);
}

void Harness::on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  try {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      evaluation->harness->reply(evaluation->id, false, error ? error->message : "no value");
      g_clear_error(&error);
      return;
    }
    json converted = nullptr;
    if (!jsc_value_is_undefined(value)) {
      gchar* text = jsc_value_to_json(value, 0);
      if (text) {
        converted = json::parse(text, nullptr, false);
        g_free(text);
      }
    }
    g_object_unref(value);
    evaluation->harness->reply(evaluation->id, true,
                               converted.is_discarded() ? json() : converted);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harness: %s\n", e.what());
  }
}

void Harness::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  auto* harness = static_cast<Harness*>(self);
  if (event != WEBKIT_LOAD_FINISHED || !harness->m_pending_load) {
    return;
  }
  try {
    const json id = *std::exchange(harness->m_pending_load, std::nullopt);
    if (harness->m_load_error.empty()) {
      harness->reply(id, true, webkit_web_view_get_uri(harness->m_view));
    } else {
      harness->reply(id, false, harness->m_load_error);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harness: %s\n", e.what());
  }
}

gboolean Harness::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) noexcept {
  auto* harness = static_cast<Harness*>(self);
  try {
    harness->m_load_error = std::string("load failed: ") + (uri ? uri : "") + ": " +
                            (error ? error->message : "unknown error");
  } catch (...) {
  }
  return FALSE;
}

// Like the program, the harness never opens a second window.
GtkWidget* Harness::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
  return nullptr;
}

struct Input {
  Harness* harness;
  guint watch = 0;
};

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) noexcept {
  auto* input = static_cast<Input*>(data);
  try {
    for (;;) {
      gchar* line = nullptr;
      gsize length = 0;
      GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
      if (status == G_IO_STATUS_NORMAL) {
        std::string text(line, length);
        g_free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
          text.pop_back();
        }
        if (!text.empty()) {
          input->harness->handle_line(text);
        }
        continue;
      }
      g_free(line);
      if (status == G_IO_STATUS_AGAIN) {
        return G_SOURCE_CONTINUE;
      }
      break;  // end of input or a read error: the driver is gone
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harness: %s\n", e.what());
  }
  input->watch = 0;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string proxy_uri;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--proxy") {
      proxy_uri = argv[i + 1];
    }
  }

  // Replies get a private copy of standard output; anything the engine or its libraries print
  // goes to standard error instead, so it can never corrupt the reply stream.
  const int reply_fd = dup(STDOUT_FILENO);
  if (reply_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("harness: dup");
    return 1;
  }
  FILE* replies = fdopen(reply_fd, "w");
  if (!replies) {
    std::perror("harness: fdopen");
    return 1;
  }

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "harness: cannot open an X11 display\n");
    return 1;
  }

  int status = 0;
  try {
    std::unique_ptr<Harness> harness = Harness::create(replies, proxy_uri);
    Input input{harness.get()};
    GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
    input.watch = g_io_add_watch(
        channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &input);
    gtk_main();
    if (input.watch != 0) {
      g_source_remove(input.watch);
    }
    g_io_channel_unref(channel);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harness: %s\n", e.what());
    status = 1;
  }
  std::fclose(replies);
  return status;
}
