// The tray icon of the GTK backend. Where a StatusNotifierWatcher runs on the session bus (KDE Plasma,
// GNOME with the AppIndicator extension, most current panels) the icon is a StatusNotifierItem; where
// none does, it is an XEmbed icon over GtkStatusIcon, and it moves between the two as watchers come
// and go. GTK marks GtkStatusIcon deprecated, yet it is the one API of GTK 3 that speaks the XEmbed
// tray protocol, so its deprecation warnings are silenced in this file only.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "window_impl.hpp"
#include "browser_host/gobject_ptr.hpp"
#include "browser_host/guarded.hpp"
#include "desktop_notification.hpp"
#include "zarn/backend/menu.hpp"
#include "status_notifier.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zarn {

namespace {

// Where a menu item's identifier travels with its widget.
constexpr char kItemIdKey[] = "zarn-menu-item-id";

// How long a notification area may take to show the icon before the user is told there is none.
constexpr guint kNoTrayNoticeSeconds = 5;

std::optional<MouseButton> mouse_button(guint button) {
  switch (button) {
    case 1: return MouseButton::Left;
    case 2: return MouseButton::Middle;
    case 3: return MouseButton::Right;
    default: return std::nullopt;
  }
}

}  // namespace

struct TrayIcon::Impl : std::enable_shared_from_this<TrayIcon::Impl> {
  std::weak_ptr<App::Impl> app;
  MenuEventHandler menu_handler;
  TrayEventHandler tray_handler;
  browser_host::GObjectPtr<GtkStatusIcon> status_icon;
  browser_host::GObjectPtr<GtkWidget> menu;  // holds the sunk floating reference
  GtkWidget* plug = nullptr;             // the status icon's own window widget, where pointer motion arrives
  std::unique_ptr<StatusNotifierItem> sni;  // null when the session has no bus
  std::unique_ptr<DesktopNotification> notification;        // the status: one at a time
  std::unique_ptr<DesktopNotification> alert_notification;  // one for each alert
  guint notice_source = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Disconnects before letting go, so no signal reaches a freed Impl; the icon then leaves the tray.
  ~Impl() {
    if (notice_source != 0) g_source_remove(notice_source);
    notification.reset();
    alert_notification.reset();
    sni.reset();
    if (plug != nullptr) g_signal_handlers_disconnect_by_data(plug, this);
    if (menu) {
      gtk_container_foreach(
          GTK_CONTAINER(menu.get()), [](GtkWidget* item, gpointer self) { g_signal_handlers_disconnect_by_data(item, self); },
          this);
      gtk_widget_destroy(menu.get());
      menu.reset();
    }
    if (status_icon) {
      g_signal_handlers_disconnect_by_data(status_icon.get(), this);
      gtk_status_icon_set_visible(status_icon.get(), FALSE);
      status_icon.reset();
    }
  }

  void deliver(const TrayIconEvent& event) {
    if (!tray_handler) return;
    browser_host::guarded("the tray icon's event handler", [&] { tray_handler(TrayIcon(shared_from_this()), event); });
  }

  // Both icons carry the same text; hosts are told of a change at once.
  void set_tooltip(const std::string& text) {
    gtk_status_icon_set_tooltip_text(status_icon.get(), text.c_str());
    if (sni) sni->set_tooltip(text);
  }

  // Whether a notification area shows the icon now, over either protocol.
  bool shown() const {
    return (sni && sni->registered()) ||
           (gtk_status_icon_get_visible(status_icon.get()) && gtk_status_icon_is_embedded(status_icon.get()));
  }

  // One icon at a time: the XEmbed icon stands in only while no watcher holds the item.
  void on_sni_registered(bool registered) { gtk_status_icon_set_visible(status_icon.get(), registered ? FALSE : TRUE); }

  // A StatusNotifierItem host reports whole clicks, not presses and releases: each one is delivered as
  // the press and the release it stands for.
  void deliver_click(MouseButton button, int x, int y) {
    std::shared_ptr<Impl> keep = shared_from_this();
    TrayIconEvent event;
    event.kind = TrayEventKind::Click;
    event.button = button;
    event.x = x;
    event.y = y;
    event.state = MouseButtonState::Down;
    deliver(event);
    event.state = MouseButtonState::Up;
    deliver(event);
  }

  void choose(const char* id) {
    std::shared_ptr<App::Impl> owner = app.lock();
    if (id == nullptr || !owner || !menu_handler) return;
    std::shared_ptr<Impl> keep = shared_from_this();
    browser_host::guarded("the tray menu's handler", [&] { menu_handler(App(owner), id); });
  }

  void start_status_notifier(const std::string& tooltip, const Icon& icon, const std::optional<Menu>& description) {
    std::vector<StatusNotifierItem::MenuEntry> entries;
    if (description) {
      for (const MenuItem& item : description->impl()->items) {
        const MenuItem::Impl& data = *item.impl();
        entries.push_back({data.id, data.text, data.enabled == Enabled::Yes});
      }
    }
    StatusNotifierItem::Callbacks callbacks;
    // The item lives inside this Impl and goes first when it does, so plain `this` is safe here.
    callbacks.activate = [this](int x, int y) { deliver_click(MouseButton::Left, x, y); };
    callbacks.secondary_activate = [this](int x, int y) { deliver_click(MouseButton::Middle, x, y); };
    callbacks.context_menu = [this](int x, int y) {
      deliver_click(MouseButton::Right, x, y);
      if (menu) gtk_menu_popup_at_pointer(GTK_MENU(menu.get()), nullptr);
    };
    callbacks.menu_item = [this](std::string_view id) { choose(std::string(id).c_str()); };
    callbacks.registered = [this](bool registered) { on_sni_registered(registered); };
    std::string id = "tray";
    if (std::shared_ptr<App::Impl> owner = app.lock()) id = owner->context().config.identifier;
    sni = StatusNotifierItem::create(id, tooltip, icon, std::move(entries), std::move(callbacks));
  }

  // Without any notification area the user can reach the program only through its window; say so once.
  static gboolean on_notice_due(gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->notice_source = 0;
    if (!self->shown()) {
      std::fprintf(stderr,
                   "no notification area (neither a StatusNotifierItem host nor an XEmbed tray) shows the tray "
                   "icon: closing the window minimizes it instead of hiding it\n");
      std::fflush(stderr);
    }
    return G_SOURCE_REMOVE;
  }

  void pop_up_menu(guint32 time) {
    if (!menu) return;
    // Opened on a release, so no button is held: any later click may choose an item.
    gtk_menu_popup(GTK_MENU(menu.get()), nullptr, nullptr, gtk_status_icon_position_menu, status_icon.get(), 0, time);
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    std::optional<MouseButton> button = mouse_button(event->button);
    if (!button) return TRUE;
    TrayIconEvent tray_event;
    tray_event.button = *button;
    tray_event.x = event->x_root;
    tray_event.y = event->y_root;
    switch (event->type) {
      case GDK_BUTTON_PRESS:
        tray_event.kind = TrayEventKind::Click;
        tray_event.state = MouseButtonState::Down;
        break;
      case GDK_2BUTTON_PRESS:
        tray_event.kind = TrayEventKind::DoubleClick;
        break;
      case GDK_BUTTON_RELEASE:
        tray_event.kind = TrayEventKind::Click;
        tray_event.state = MouseButtonState::Up;
        break;
      default:
        return TRUE;
    }
    // Keep a reference: the handler may drop the last one.
    std::shared_ptr<Impl> keep = self->shared_from_this();
    self->deliver(tray_event);
    if (event->type == GDK_BUTTON_RELEASE && (*button == MouseButton::Left || *button == MouseButton::Right)) {
      self->pop_up_menu(event->time);
    }
    return TRUE;  // GTK's own press handling would open a menu of its own on the press
  }

  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) noexcept {
    TrayIconEvent tray_event;
    tray_event.kind = event->type == GDK_ENTER_NOTIFY ? TrayEventKind::Enter : TrayEventKind::Leave;
    tray_event.x = event->x_root;
    tray_event.y = event->y_root;
    static_cast<Impl*>(data)->deliver(tray_event);
    return FALSE;
  }

  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) noexcept {
    TrayIconEvent tray_event;
    tray_event.kind = TrayEventKind::Move;
    tray_event.x = event->x_root;
    tray_event.y = event->y_root;
    static_cast<Impl*>(data)->deliver(tray_event);
    return FALSE;
  }

  static void on_item_activated(GtkMenuItem* item, gpointer data) noexcept {
    static_cast<Impl*>(data)->choose(static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey)));
  }

  void build_menu(const Menu& description) {
    menu = browser_host::GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const MenuItem& item : description.impl()->items) {
      const MenuItem::Impl& data = *item.impl();
      GtkWidget* widget = gtk_menu_item_new_with_label(data.text.c_str());
      gtk_widget_set_sensitive(widget, data.enabled == Enabled::Yes);
      if (data.accelerator) {
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(data.accelerator->c_str(), &key, &modifiers);
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, modifiers);
      }
      g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(data.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(&Impl::on_item_activated), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);
    }
    gtk_widget_show_all(menu.get());
  }

  // GtkStatusIcon reports no pointer motion; its window widget on X11 does.
  void watch_pointer() {
    GdkDisplay* display = gdk_display_get_default();
    guint32 xid = gtk_status_icon_get_x11_window_id(status_icon.get());
    if (xid == 0 || !GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* window = gdk_x11_window_lookup_for_display(display, xid);
    gpointer widget = nullptr;
    if (window != nullptr) gdk_window_get_user_data(window, &widget);
    if (widget == nullptr || !GTK_IS_WIDGET(widget)) return;
    plug = GTK_WIDGET(widget);
    gtk_widget_add_events(plug, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(plug, "enter-notify-event", G_CALLBACK(&Impl::on_crossing), this);
    g_signal_connect(plug, "leave-notify-event", G_CALLBACK(&Impl::on_crossing), this);
    g_signal_connect(plug, "motion-notify-event", G_CALLBACK(&Impl::on_motion), this);
  }
};

App TrayIcon::app() const { return App(m_impl->app.lock()); }

Result<void> TrayIcon::set_tooltip(std::string text) const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return make_error("the application has ended");
  return owner->post([impl = m_impl, text = std::move(text)] {
    if (impl->status_icon) impl->set_tooltip(text);
  });
}

Result<void> TrayIcon::set_icon(Icon icon, TrayAttention attention) const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return make_error("the application has ended");
  // Copied now: the caller's pixels need not outlive this call.
  GdkPixbuf* pixbuf = pixbuf_from_icon(icon);
  if (pixbuf == nullptr) return make_error("tray icon: the image is not width x height RGBA pixels");
  std::shared_ptr<GdkPixbuf> held(pixbuf, g_object_unref);
  std::vector<std::uint8_t> rgba(icon.rgba.begin(), icon.rgba.end());
  return owner->post([impl = m_impl, held, rgba = std::move(rgba), width = icon.width, height = icon.height,
                      attention] {
    if (impl->status_icon) gtk_status_icon_set_from_pixbuf(impl->status_icon.get(), held.get());
    if (impl->sni) impl->sni->set_icon(Icon{width, height, rgba}, attention == TrayAttention::Needed);
  });
}

Result<void> TrayIcon::notify(std::string title, std::string body) const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return make_error("the application has ended");
  return owner->post([impl = m_impl, title = std::move(title), body = std::move(body)] {
    if (impl->notification) impl->notification->show(title, body);
  });
}

Result<void> TrayIcon::withdraw_notification() const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return make_error("the application has ended");
  return owner->post([impl = m_impl] {
    if (impl->notification) impl->notification->withdraw();
  });
}

Result<void> TrayIcon::notify_alert(std::string title, std::string body) const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return make_error("the application has ended");
  return owner->post([impl = m_impl, title = std::move(title), body = std::move(body)] {
    if (impl->alert_notification) impl->alert_notification->show(title, body);
  });
}

Result<TrayIcon> TrayIconBuilder::build(const App& app) {
  if (!app.impl()->is_main_thread()) return make_error("tray icon: not on the main thread");
  if (!m_icon) return make_error("tray icon: no image");
  // A pixbuf of its own: the status icon keeps drawing from it long after the caller's pixels are gone.
  GdkPixbuf* pixbuf = pixbuf_from_icon(*m_icon);
  if (pixbuf == nullptr) return make_error("tray icon: the image is not width x height RGBA pixels");

  auto impl = std::make_shared<TrayIcon::Impl>();
  impl->app = app.impl();
  impl->menu_handler = std::move(m_menu_handler);
  impl->tray_handler = std::move(m_tray_handler);
  impl->status_icon = browser_host::GObjectPtr<GtkStatusIcon>(gtk_status_icon_new_from_pixbuf(pixbuf));
  g_object_unref(pixbuf);
  if (!impl->status_icon) return make_error("tray icon: cannot create the status icon");
  if (m_tooltip) gtk_status_icon_set_tooltip_text(impl->status_icon.get(), m_tooltip->c_str());
  if (m_menu) impl->build_menu(*m_menu);
  g_signal_connect(impl->status_icon.get(), "button-press-event", G_CALLBACK(&TrayIcon::Impl::on_button), impl.get());
  g_signal_connect(impl->status_icon.get(), "button-release-event", G_CALLBACK(&TrayIcon::Impl::on_button), impl.get());
  impl->watch_pointer();
  impl->start_status_notifier(m_tooltip.value_or(std::string()), *m_icon, m_menu);
  const Config& config = app.impl()->context().config;
  std::weak_ptr<TrayIcon::Impl> clicked_icon = impl;
  auto clicked = [clicked_icon] {
    if (auto icon = clicked_icon.lock()) {
      TrayIconEvent event;
      event.kind = TrayEventKind::NotificationClick;
      icon->deliver(event);
    }
  };
  impl->notification =
      std::make_unique<DesktopNotification>(config.product_name, config.identifier, Stacking::ReplaceLast, clicked);
  impl->alert_notification =
      std::make_unique<DesktopNotification>(config.product_name, config.identifier, Stacking::Separate, clicked);
  // With a session bus the first word on a watcher decides which icon shows; it comes within moments.
  gtk_status_icon_set_visible(impl->status_icon.get(), impl->sni ? FALSE : TRUE);
  impl->notice_source = g_timeout_add_seconds(kNoTrayNoticeSeconds, &TrayIcon::Impl::on_notice_due, impl.get());
  std::weak_ptr<TrayIcon::Impl> weak = impl;
  app.impl()->add_tray_probe([weak] {
    std::shared_ptr<TrayIcon::Impl> icon = weak.lock();
    return icon && icon->shown();
  });

  // The application keeps the icon until its clean-up, which takes it out of the notification area.
  app.impl()->adopt(impl);
  return TrayIcon(std::move(impl));
}

}  // namespace zarn

#pragma GCC diagnostic pop
