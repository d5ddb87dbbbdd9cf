#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>
#include <utility>

#include "app_impl.hpp"
#include "browser_host/webkitgtk.hpp"

namespace zarn {

// ---- App::Impl ------------------------------------------------------------------------------

App::Impl::Impl(Context context)
    : m_context(std::move(context)), m_main_thread(std::this_thread::get_id()) {}

App::Impl::~Impl() {
  if (m_loop) g_main_loop_unref(m_loop);
}

std::shared_ptr<App::Impl> App::Impl::create(Context context) {
  auto impl = std::make_shared<Impl>(std::move(context));
  impl->m_self = impl;
  return impl;
}

bool App::Impl::is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

App App::Impl::make_app() { return App(m_self.lock()); }

Result<void> App::Impl::post(std::function<void()> task) {
  if (!is_main_thread()) return enqueue(std::move(task));
  {
    std::lock_guard lock(m_mutex);
    if (m_loop_ended) return make_error("the event loop has ended");
  }
  task();
  return {};
}

Result<void> App::Impl::defer(std::function<void()> task) { return enqueue(std::move(task)); }

Result<void> App::Impl::enqueue(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_loop_ended) return make_error("the event loop has ended");
  m_queue.push_back(std::move(task));
  if (!m_drain_scheduled) {
    m_drain_scheduled = true;
    // One idle source per batch keeps the queue in posting order whatever GLib does with sources.
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, new std::weak_ptr<Impl>(m_self),
                    [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }
  return {};
}

gboolean App::Impl::drain(gpointer data) {
  auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
  if (!self) return G_SOURCE_REMOVE;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->m_mutex);
    self->m_drain_scheduled = false;
    if (self->m_loop_ended) {
      self->m_queue.clear();
      return G_SOURCE_REMOVE;
    }
    batch.swap(self->m_queue);
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& error) {
      g_warning("a main-thread task failed: %s", error.what());
    } catch (...) {
      g_warning("a main-thread task failed");
    }
  }
  return G_SOURCE_REMOVE;
}

std::optional<Window> App::Impl::find_window(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  for (const auto& window : m_windows) {
    if (window->label == label && window->alive) return Window(window);
  }
  return std::nullopt;
}

void App::Impl::adopt(std::shared_ptr<void> resource) {
  std::lock_guard lock(m_mutex);
  m_resources.push_back(std::move(resource));
}

void App::Impl::add_window(std::shared_ptr<Window::Impl> window) {
  std::lock_guard lock(m_mutex);
  m_windows.push_back(std::move(window));
}

void App::Impl::remove_window(const Window::Impl* window) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_windows, [window](const auto& candidate) { return candidate.get() == window; });
}

void App::Impl::emit_window_event(Window::Impl& window, WindowEvent& event) {
  if (!window_event_handler) return;
  try {
    Window handle(window.shared_from_this());
    window_event_handler(handle, event);
  } catch (const std::exception& error) {
    g_warning("the window event handler failed: %s", error.what());
  } catch (...) {
    g_warning("the window event handler failed");
  }
}

void App::Impl::dispatch_command(InvokeMessage message, InvokeResolver resolver) {
  if (!invoke_handler) {
    resolver.reject("command " + message.command + " not found");
    return;
  }
  try {
    App handle(m_self.lock());
    invoke_handler(handle, std::move(message), resolver);
  } catch (const std::exception& error) {
    resolver.reject(error.what());
  } catch (...) {
    resolver.reject("the command handler failed");
  }
}

int App::Impl::run_loop() {
  m_loop = g_main_loop_new(nullptr, FALSE);
  if (!m_exit_requested) g_main_loop_run(m_loop);
  {
    std::lock_guard lock(m_mutex);
    m_loop_ended = true;
    m_queue.clear();
  }
  return m_exit_code;
}

void App::Impl::request_exit(int code) {
  m_exit_code = code;
  m_exit_requested = true;
  if (m_loop) g_main_loop_quit(m_loop);
}

void App::Impl::cleanup() {
  if (m_cleaned_up) return;
  m_cleaned_up = true;
  {
    std::lock_guard lock(m_mutex);
    m_loop_ended = true;
    m_queue.clear();
  }
  std::vector<std::shared_ptr<Window::Impl>> windows;
  {
    std::lock_guard lock(m_mutex);
    windows = m_windows;
  }
  for (auto& window : windows) window->destroy();
  std::vector<std::shared_ptr<void>> resources;
  {
    std::lock_guard lock(m_mutex);
    m_windows.clear();
    resources.swap(m_resources);
  }
  while (!resources.empty()) resources.pop_back();
  // Let the X server see the windows and tray icons go before the process ends.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  gdk_display_flush(gdk_display_get_default());
}

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// ---- App ------------------------------------------------------------------------------------

std::optional<Window> App::get_window(std::string_view label) const { return m_impl->find_window(label); }

const Context& App::context() const { return m_impl->context(); }

std::optional<Icon> App::default_window_icon() const { return m_impl->context().default_window_icon; }

Result<void> App::run_after(std::chrono::milliseconds delay, std::function<void()> task) const {
  if (!m_impl->is_main_thread()) return make_error("timers are set on the main thread");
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

Result<void> App::exit(int code) const {
  std::weak_ptr<Impl> weak = m_impl;
  return m_impl->post([weak, code] {
    if (auto impl = weak.lock()) impl->request_exit(code);
  });
}

void App::cleanup_and_exit(int code) const {
  if (m_impl->is_main_thread()) {
    m_impl->cleanup();
    std::exit(code);
  }
  std::weak_ptr<Impl> weak = m_impl;
  auto posted = m_impl->post([weak, code] {
    if (auto impl = weak.lock()) impl->cleanup();
    std::exit(code);
  });
  if (!posted) std::exit(code);
  // The main thread ends the process; this thread waits for it.
  for (;;) pause();
}

// ---- Signals --------------------------------------------------------------------------------

// A session manager ends the program with SIGTERM at logout, a terminal with SIGINT or SIGHUP. Each
// takes the path of Quit: the loop ends, the tray icon and windows go, the browser's processes end
// and the profile is flushed, and the status is 0. GLib turns the signal into a main-loop event, so
// none of that work runs inside a signal handler.
namespace {

std::vector<guint> stop_on_signals(App::Impl& app) {
  std::vector<guint> sources;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    sources.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<App::Impl*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        &app));
  }
  return sources;
}

}  // namespace

// ---- Builder --------------------------------------------------------------------------------

struct Builder::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler invoke_handler;
  SetupHook setup;
  WindowEventHandler window_event_handler;
};

Builder::Builder() : m_impl(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  m_impl->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  m_impl->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  m_impl->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  m_impl->window_event_handler = std::move(handler);
  return *this;
}

Result<int> Builder::run(Context context) && {
  // Keep-above and the XEmbed tray are X11 features: never let GDK pick another backend.
  gdk_set_allowed_backends("x11");
  // The windows' class (WM_CLASS) is the application identifier, so desktops match them to the
  // desktop entry of that name.
  if (!context.config.identifier.empty()) g_set_prgname(context.config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the X11 display");
  // After initialisation: set before it, GDK replaces the class with one of its own and loses ours.
  // Windows read it when they are realized, all of them later.
  if (!context.config.identifier.empty()) gdk_set_program_class(context.config.identifier.c_str());
  // Worked out once, while the loop is created; creating a browser consults the answer.
  (void)browser_host::runtime_available();

  auto app = App::Impl::create(std::move(context));
  app->invoke_handler = std::move(m_impl->invoke_handler);
  app->window_event_handler = std::move(m_impl->window_event_handler);
  App handle = app->make_app();

  for (auto& plugin : m_impl->plugins) {
    const std::string name(plugin->name());
    auto initialized = plugin->initialize(handle);
    // The add-on lives until clean-up, after everything adopted later has gone.
    app->adopt(std::shared_ptr<Plugin>(std::move(plugin)));
    if (!initialized) {
      app->cleanup();
      return make_error("add-on " + name + ": " + initialized.error().message);
    }
  }
  m_impl->plugins.clear();

  SetupHook setup = std::move(m_impl->setup);
  (void)app->defer([app, setup = std::move(setup)] {
    Result<void> outcome;
    try {
      App setup_handle = app->make_app();
      if (setup) outcome = setup(setup_handle);
    } catch (const std::exception& error) {
      outcome = make_error(error.what());
    }
    if (!outcome) {
      std::fprintf(stderr, "error while setting up the application: %s\n", outcome.error().message.c_str());
      std::fflush(stderr);
      app->cleanup();
      std::exit(EXIT_FAILURE);
    }
  });

  const std::vector<guint> stop_sources = stop_on_signals(*app);
  const int code = app->run_loop();
  for (guint source : stop_sources) g_source_remove(source);
  app->cleanup();
  return code;
}

}  // namespace zarn
