#include "status_notifier.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "browser_host/gobject_ptr.hpp"
#include "browser_host/guarded.hpp"

namespace zarn {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
// Where a menu entry's identifier travels with its exported item.
constexpr char kItemIdKey[] = "zarn-sni-item-id";

constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The protocol's pixmap: ARGB32 in network byte order, one entry per size (here one).
// Owners of the GLib records that are not GObjects.
template <auto unref>
struct Unref {
  template <class T>
  void operator()(T* record) const {
    unref(record);
  }
};
using VariantPtr = std::unique_ptr<GVariant, Unref<&g_variant_unref>>;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, Unref<&g_dbus_node_info_unref>>;

VariantPtr pixmap_variant(const Icon& icon) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
  if (icon.width != 0 && icon.height != 0 && icon.rgba.size() == expected) {
    std::vector<guint8> argb(expected);
    for (std::size_t i = 0; i < expected; i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                          bytes);
  }
  return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&pixmaps)));
}

// dbusmenu reads an underscore as a mnemonic; menu texts are shown as they are.
std::string without_mnemonics(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace

// GDBus would start a bus of its own (tied to the X display) when the session has none; an item there
// would be seen by nobody, so only a bus the session already has counts.
bool session_bus_exists() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  g_autofree gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  return g_file_test(socket, G_FILE_TEST_EXISTS);
}

struct StatusNotifierItem::Impl {
  Callbacks callbacks;
  std::string id;
  std::string title;        // the first line of the tooltip text
  std::string description;  // the lines after it, as markup-escaped text
  VariantPtr pixmap;
  browser_host::GObjectPtr<GDBusConnection> bus;
  NodeInfoPtr node;
  // Cancels calls still in flight when the item goes.
  browser_host::GObjectPtr<GCancellable> cancellable;
  browser_host::GObjectPtr<DbusmenuServer> menu_server;
  browser_host::GObjectPtr<DbusmenuMenuitem> menu_root;
  std::string bus_name;
  guint object_id = 0;
  guint name_id = 0;
  guint watch_id = 0;
  bool name_owned = false;
  bool watcher_present = false;
  bool is_registered = false;
  bool needs_attention = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // In this order: nothing in flight or exported may reach the item once it is going.
  ~Impl() {
    if (cancellable) g_cancellable_cancel(cancellable.get());
    cancellable.reset();
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (name_id != 0) g_bus_unown_name(name_id);
    if (object_id != 0) g_dbus_connection_unregister_object(bus.get(), object_id);
    if (menu_root) {
      for (GList* child = dbusmenu_menuitem_get_children(menu_root.get()); child != nullptr; child = child->next) {
        g_signal_handlers_disconnect_by_data(child->data, this);
      }
    }
    menu_root.reset();
    menu_server.reset();
    node.reset();
    if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    bus.reset();
  }

  void set_text(const std::string& text) {
    std::size_t newline = text.find('\n');
    title = text.substr(0, newline);
    g_autofree gchar* escaped =
        g_markup_escape_text(newline == std::string::npos ? "" : text.c_str() + newline + 1, -1);
    description = escaped;
  }

  void emit(const char* signal) {
    if (!bus || object_id == 0) return;
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  void set_registered(bool registered) {
    if (is_registered == registered) return;
    is_registered = registered;
    if (callbacks.registered) callbacks.registered(registered);
  }

  void try_register() {
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
                           &Impl::on_register_answer, this);
  }

  static void on_register_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Cancelled: the item is gone, and data with it.
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<Impl*>(data);
    if (error != nullptr) {
      std::fprintf(stderr, "tray icon: the StatusNotifierWatcher refused the item: %s\n", error->message);
      return;
    }
    browser_host::guarded("the tray item's registration", [self] { self->set_registered(self->watcher_present); });
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->name_owned = true;
    self->try_register();
  }

  static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) noexcept {
    static_cast<Impl*>(data)->name_owned = false;
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = true;
    self->try_register();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = false;
    self->is_registered = false;
    // Reported also when no watcher ran from the start, so the tray knows to fall back.
    browser_host::guarded("the tray item's registration", [self] {
      if (self->callbacks.registered) self->callbacks.registered(false);
    });
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name = method;
    gint32 x = 0;
    gint32 y = 0;
    if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: a handler may take long (a window coming up) and the host waits for the reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    browser_host::guarded("the tray item's click handler", [&] {
      if (name == "Activate" && self->callbacks.activate) self->callbacks.activate(x, y);
      if (name == "SecondaryActivate" && self->callbacks.secondary_activate) self->callbacks.secondary_activate(x, y);
      if (name == "ContextMenu" && self->callbacks.context_menu) self->callbacks.context_menu(x, y);
    });
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->id.c_str());
    if (name == "Title") return g_variant_new_string(self->title.c_str());
    if (name == "Status") return g_variant_new_string(self->needs_attention ? "NeedsAttention" : "Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // Hosts show the attention icon while the status asks for attention: it is the same image.
    if (name == "IconPixmap" || (name == "AttentionIconPixmap" && self->needs_attention)) {
      return g_variant_ref(self->pixmap.get());
    }
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           self->title.c_str(), self->description.c_str());
    }
    // Activation is ours to handle (show the window); the menu is for the other button.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  static void on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (item_id == nullptr || !self->callbacks.menu_item) return;
    browser_host::guarded("the tray menu's handler", [&] { self->callbacks.menu_item(item_id); });
  }

  void build_menu(const std::vector<MenuEntry>& entries) {
    menu_server = browser_host::GObjectPtr<DbusmenuServer>(dbusmenu_server_new(kMenuPath));
    menu_root = browser_host::GObjectPtr<DbusmenuMenuitem>(dbusmenu_menuitem_new());
    for (const MenuEntry& entry : entries) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, without_mnemonics(entry.text).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled ? TRUE : FALSE);
      g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Impl::on_menu_item), this);
      dbusmenu_menuitem_child_append(menu_root.get(), item);
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menu_server.get(), menu_root.get());
  }
};

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(std::string id, std::string title, const Icon& icon,
                                                               std::vector<MenuEntry> menu, Callbacks callbacks) {
  if (!session_bus_exists()) return nullptr;
  g_autoptr(GError) error = nullptr;
  browser_host::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    std::fprintf(stderr, "tray icon: no session bus for a StatusNotifierItem: %s\n", error->message);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->bus = std::move(bus);
  impl->callbacks = std::move(callbacks);
  impl->id = std::move(id);
  impl->set_text(title);
  impl->pixmap = pixmap_variant(icon);
  impl->cancellable = browser_host::GObjectPtr<GCancellable>(g_cancellable_new());
  impl->node = NodeInfoPtr(g_dbus_node_info_new_for_xml(kIntrospection, &error));
  if (!impl->node) {
    std::fprintf(stderr, "tray icon: bad StatusNotifierItem interface: %s\n", error->message);
    return nullptr;
  }
  static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_property, nullptr, {}};
  impl->object_id = g_dbus_connection_register_object(impl->bus.get(), kItemPath, impl->node->interfaces[0], &vtable,
                                                      impl.get(), nullptr, &error);
  if (impl->object_id == 0) {
    std::fprintf(stderr, "tray icon: cannot export the StatusNotifierItem: %s\n", error->message);
    return nullptr;
  }
  impl->build_menu(menu);
  // The name the protocol asks items to own: unique per process and item.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  impl->name_id = g_bus_own_name_on_connection(impl->bus.get(), impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               &Impl::on_name_acquired, &Impl::on_name_lost, impl.get(), nullptr);
  impl->watch_id = g_bus_watch_name_on_connection(impl->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Impl::on_watcher_appeared, &Impl::on_watcher_vanished,
                                                  impl.get(), nullptr);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

StatusNotifierItem::~StatusNotifierItem() = default;

void StatusNotifierItem::set_icon(const Icon& icon, bool needs_attention) {
  m_impl->pixmap = pixmap_variant(icon);
  m_impl->emit("NewIcon");
  m_impl->emit("NewAttentionIcon");
  if (m_impl->needs_attention == needs_attention) return;
  m_impl->needs_attention = needs_attention;
  if (!m_impl->bus || m_impl->object_id == 0) return;
  g_dbus_connection_emit_signal(m_impl->bus.get(), nullptr, kItemPath, kItemInterface, "NewStatus",
                                g_variant_new("(s)", needs_attention ? "NeedsAttention" : "Active"), nullptr);
}

void StatusNotifierItem::set_tooltip(const std::string& text) {
  m_impl->set_text(text);
  m_impl->emit("NewTitle");
  m_impl->emit("NewToolTip");
}

bool StatusNotifierItem::registered() const { return m_impl->is_registered; }

}  // namespace zarn
