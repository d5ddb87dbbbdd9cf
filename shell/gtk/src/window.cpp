#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <exception>
#include <utility>

#include "window_impl.hpp"
#include "browser_host/guarded.hpp"
#include "browser_host/webkitgtk.hpp"
#include "zarn/backend/browser_settings.hpp"
#include "zarn/http.hpp"

namespace zarn {

namespace {

Result<void> gone() { return make_error("the window has been destroyed"); }

bool is_iconified(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}

// The X server's current time: window managers refuse focus requests with stale or zero timestamps
// as focus stealing.
guint32 current_time(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

std::shared_ptr<Window::Impl> owner(gpointer data) {
  return static_cast<Window::Impl*>(data)->shared_from_this();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  try {
    auto window = owner(data);
    auto app = window->app.lock();
    if (!app) return FALSE;
    WindowEvent event(WindowEventKind::CloseRequested);
    app->emit_window_event(*window, event);
    return event.close_prevented() ? TRUE : FALSE;
  } catch (...) {
    return TRUE;
  }
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
  auto* window = static_cast<Window::Impl*>(data);
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
      !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
    window->unminimize_pending = false;
  }
  return FALSE;
}

void emit(Window::Impl& window, WindowEventKind kind) {
  if (auto app = window.app.lock()) {
    WindowEvent event(kind);
    app->emit_window_event(window, event);
  }
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) noexcept {
  browser_host::guarded("the window's configure handler", [&] {
    auto window = owner(data);
    if (event->width != window->last_width || event->height != window->last_height) {
      window->last_width = event->width;
      window->last_height = event->height;
      emit(*window, WindowEventKind::Resized);
    }
    if (event->x != window->last_x || event->y != window->last_y) {
      window->last_x = event->x;
      window->last_y = event->y;
      emit(*window, WindowEventKind::Moved);
    }
  });
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) noexcept {
  browser_host::guarded("the window's focus handler", [&] {
    auto window = owner(data);
    // The attention asked for is given once the window has the focus.
    if (event->in && window->window) gtk_window_set_urgency_hint(GTK_WINDOW(window->window), FALSE);
    emit(*window, event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  });
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) noexcept {
  browser_host::guarded("the window's destroy handler", [&] {
    auto window = owner(data);
    window->window = nullptr;
    window->alive = false;
    window->browser.reset();
    window->navigation = nullptr;
    if (auto app = window->app.lock()) {
      emit(*window, WindowEventKind::Destroyed);
      app->remove_window(window.get());
    }
  });
}

}  // namespace

// ---- Window::Impl ---------------------------------------------------------------------------

Result<void> Window::Impl::run(std::function<Result<void>(Impl&)> op) {
  return WindowCore::run([this, op = std::move(op)] { return op(*this); });
}

void Window::Impl::destroy() {
  alive = false;
  // The browser goes first, while its window still exists.
  browser.reset();
  navigation = nullptr;
  if (GtkWidget* widget = std::exchange(window, nullptr)) {
    gtk_widget_destroy(widget);
  }
}

// ---- Window ---------------------------------------------------------------------------------

const std::string& Window::label() const { return m_impl->label; }

Result<void> Window::show() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.window) return gone();
    gtk_widget_show(w.window);
    return {};
  });
}

Result<void> Window::hide() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.window) return gone();
    gtk_widget_hide(w.window);
    return {};
  });
}

std::optional<App> Window::app() const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return std::nullopt;
  return App(std::move(owner));
}

Result<void> Window::minimize() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.window) return gone();
    gtk_window_iconify(GTK_WINDOW(w.window));
    return {};
  });
}

Result<void> Window::unminimize() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.window) return gone();
    if (is_iconified(w.window)) w.unminimize_pending = true;
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}

Result<void> Window::set_focus() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.window) return gone();
    // A hidden or minimized window stays where it is; only a visible one comes to the foreground.
    if (!gtk_widget_get_visible(w.window)) return {};
    if (is_iconified(w.window) && !w.unminimize_pending) return {};
    gtk_window_present_with_time(GTK_WINDOW(w.window), current_time(w.window));
    return {};
  });
}

Result<void> Window::set_always_on_top(AlwaysOnTop state) const {
  return m_impl->run([state](Impl& w) -> Result<void> {
    if (!w.window) return gone();
    gtk_window_set_keep_above(GTK_WINDOW(w.window), state == AlwaysOnTop::On ? TRUE : FALSE);
    return {};
  });
}

Result<void> Window::request_attention() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.window) return gone();
    if (!gtk_window_is_active(GTK_WINDOW(w.window))) gtk_window_set_urgency_hint(GTK_WINDOW(w.window), TRUE);
    return {};
  });
}

Result<void> Window::move_to_current_desktop() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.window) return gone();
    // A hidden window holds no desktop: it is mapped again where the user is. Window managers without
    // desktops (no _NET_WM_DESKTOP) are not asked; a window on all desktops stays there.
    GdkWindow* gdk_window = gtk_widget_get_window(w.window);
    if (!gtk_widget_get_visible(w.window) || !gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return {};
    gdk_x11_window_move_to_current_desktop(gdk_window);
    return {};
  });
}

Result<std::string> Window::top_level_url() const {
  auto owner_app = m_impl->app.lock();
  if (!owner_app) return make_error("the application has ended");
  if (!owner_app->is_main_thread()) return make_error("the top-level address is read on the main thread");
  if (!m_impl->alive || !m_impl->browser) return make_error("the window has been destroyed");
  return m_impl->browser->top_level_url();
}

Result<void> Window::load_start_page() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.browser) return gone();
    w.browser->load_start_page();
    return {};
  });
}

Result<void> Window::load_html_at_start(std::string html) const {
  return m_impl->run([html = std::move(html)](Impl& w) -> Result<void> {
    if (!w.browser) return gone();
    return w.browser->load_html_at_start(html);
  });
}

Result<void> Window::eval(std::string script) const {
  return m_impl->run([script = std::move(script)](Impl& w) -> Result<void> {
    if (!w.browser) return gone();
    return w.browser->eval(script);
  });
}

// ---- WindowBuilder --------------------------------------------------------------------------

// WebKitGTK registers the shell's schemes as schemes of their own, so pages use them as they are.
PageAddresses page_addresses() { return {std::string(kLocalOrigin), std::string(kBridgeBase)}; }

Result<Window> WindowBuilder::build() {
  const auto& app = m_app.impl();
  if (!app->is_main_thread()) return make_error("windows are built on the main thread");
  if (app->find_window(m_label)) return make_error("a window labelled " + m_label + " already exists");
  const Context& context = app->context();

  auto window = std::make_shared<Window::Impl>(m_label, app);
  window->navigation = std::move(m_navigation);

  browser_host::BrowserSettings settings;
  backend::fill_browser_settings(settings, *app, m_label, window);
  settings.url = m_url.str();
  settings.initialization_scripts = app->initialization_scripts(m_scripts);

  settings.callbacks.log = m_on_page_log;
  if (m_recover_page) {
    settings.recovery = RecoveryOptions{written_authority(m_url), m_watched_frame, nullptr, m_not_connected_page};
    settings.callbacks.connection = m_on_connection;
  }

  auto browser = browser_host::Browser::create(std::move(settings));
  if (!browser) return browser.error();
  window->browser = std::move(browser.value());

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = widget;
  gtk_window_set_title(GTK_WINDOW(widget), m_title ? m_title->c_str() : context.config.product_name.c_str());
  if (m_inner_size) {
    // GTK sizes are logical pixels already; it applies the monitor's scale factor itself.
    gtk_window_set_default_size(GTK_WINDOW(widget), static_cast<int>(std::lround(m_inner_size->first)),
                                static_cast<int>(std::lround(m_inner_size->second)));
  }
  if (context.default_window_icon) {
    if (GdkPixbuf* icon = pixbuf_from_icon(*context.default_window_icon)) {
      gtk_window_set_icon(GTK_WINDOW(widget), icon);
      g_object_unref(icon);
    }
  }
  gtk_container_add(GTK_CONTAINER(widget), window->browser->widget());
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), window.get());
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), window.get());
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), window.get());
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), window.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), window.get());
  app->add_window(window);
  gtk_widget_show_all(widget);
  return Window(window);
}

}  // namespace zarn
