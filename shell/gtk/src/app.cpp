// The GTK event loop under the shared application core: work from other threads reaches the main
// thread as one idle source per batch.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "window_impl.hpp"
#include "browser_host/webkitgtk.hpp"
#include "session_presence.hpp"

namespace zarn {
namespace {

class GtkToolkit final : public backend::Toolkit {
 public:
  GtkToolkit() : m_main_thread(std::this_thread::get_id()) {}
  ~GtkToolkit() override {
    if (m_loop) g_main_loop_unref(m_loop);
  }
  GtkToolkit(const GtkToolkit&) = delete;
  GtkToolkit& operator=(const GtkToolkit&) = delete;

  Result<void> start(backend::AppCore& core) override {
    m_core = &core;
    m_loop = g_main_loop_new(nullptr, FALSE);
    m_presence = std::make_unique<SessionPresence>([&core](Presence presence) { core.emit_presence(presence); });
    return {};
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

  Result<void> wake(std::weak_ptr<backend::AppCore> core) override {
    using Weak = std::weak_ptr<backend::AppCore>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<Weak*>(data)->lock()) self->drain();
          return G_SOURCE_REMOVE;
        },
        new Weak(std::move(core)), [](gpointer data) { delete static_cast<Weak*>(data); });
    return {};
  }

  Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    using Task = std::function<void()>;
    const auto milliseconds = std::clamp<long long>(delay.count(), 0, G_MAXUINT);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds),
        [](gpointer data) noexcept -> gboolean {
          try {
            (*static_cast<Task*>(data))();
          } catch (const std::exception& error) {
            std::fprintf(stderr, "a timer task failed: %s\n", error.what());
          } catch (...) {
            std::fprintf(stderr, "a timer task failed\n");
          }
          return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
    return {};
  }

  Result<int> run() override {
    // A session manager ends the program with SIGTERM at logout, a terminal with SIGINT or SIGHUP.
    // Each takes the path of Quit: the loop ends, the tray icon and windows go, the browser's
    // processes end and the profile is flushed, and the status is 0. GLib turns the signal into a
    // main-loop event, so none of that work runs inside a signal handler.
    std::vector<guint> sources;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      sources.push_back(g_unix_signal_add(
          signal_number,
          [](gpointer data) -> gboolean {
            static_cast<backend::AppCore*>(data)->request_exit(0);
            return G_SOURCE_CONTINUE;
          },
          m_core));
    }
    if (!m_quit) g_main_loop_run(m_loop);
    for (guint source : sources) g_source_remove(source);
    return 0;
  }

  void quit(int) override {
    m_quit = true;
    if (m_loop) g_main_loop_quit(m_loop);
  }

  void shut_down() override {
    m_presence.reset();
    // Let the X server see the windows and tray icons go before the process ends.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    gdk_display_flush(gdk_display_get_default());
  }

  Result<void> check_accelerator(const std::string& accelerator) const override {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    if (key == 0) return make_error("bad accelerator \"" + accelerator + "\"");
    return {};
  }

 private:
  std::thread::id m_main_thread;
  backend::AppCore* m_core = nullptr;
  GMainLoop* m_loop = nullptr;
  std::unique_ptr<SessionPresence> m_presence;
  bool m_quit = false;
};

}  // namespace

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

Result<int> Builder::run(Context context) && {
  // Keep-above and the XEmbed tray are X11 features: never let GDK pick another backend.
  gdk_set_allowed_backends("x11");
  // The windows' class (WM_CLASS) is the application identifier, so desktops match them to the
  // desktop entry of that name.
  if (!context.config.identifier.empty()) g_set_prgname(context.config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return lasting_error("cannot open the X11 display");
  // After initialisation: set before it, GDK replaces the class with one of its own and loses ours.
  // Windows read it when they are realized, all of them later.
  if (!context.config.identifier.empty()) gdk_set_program_class(context.config.identifier.c_str());
  // Worked out once, while the loop is created; creating a browser consults the answer.
  (void)browser_host::runtime_available();
  return backend::run_app(std::move(*m_impl), std::move(context), std::make_unique<GtkToolkit>());
}

}  // namespace zarn
