#include "session_presence.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "browser_host/guarded.hpp"

namespace zarn {

namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kSession[] = "org.freedesktop.login1.Session";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

bool cancelled(const GError* error) { return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

void say_unknown(const char* why) {
  std::fprintf(stderr, "whether the session is locked cannot be told (%s): it counts as present\n", why);
  std::fflush(stderr);
}

}  // namespace

// The steps, each the answer to the one before: the system bus, the session's object, its properties.
struct SessionPresence::Calls {
  static void bus_ready(GObject*, GAsyncResult* result, gpointer data) noexcept {
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (cancelled(error) || bus == nullptr) return;
    auto* self = static_cast<SessionPresence*>(data);
    self->m_bus = browser_host::GObjectPtr<GDBusConnection>(bus);
    // A session id the session manager gave the process names its session; otherwise logind finds the
    // session this process belongs to.
    const char* id = g_getenv("XDG_SESSION_ID");
    GVariant* arguments = nullptr;
    const char* method = nullptr;
    if (id != nullptr && *id != '\0') {
      method = "GetSession";
      arguments = g_variant_new("(s)", id);
    } else {
      method = "GetSessionByPID";
      arguments = g_variant_new("(u)", static_cast<guint32>(getpid()));
    }
    g_dbus_connection_call(bus, kLogin, kManagerPath, kManager, method, arguments, G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, self->m_cancel.get(), &Calls::session_found, self);
  }

  static void session_found(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;
    if (reply == nullptr) {
      // No logind, or a process outside any session: nothing to watch.
      say_unknown(error != nullptr ? error->message : "no answer");
      return;
    }
    auto* self = static_cast<SessionPresence*>(data);
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    self->m_session_path = path;
    // Only logind itself may say the session changed: the sender is matched to the name's owner.
    self->m_subscription = g_dbus_connection_signal_subscribe(
        self->m_bus.get(), kLogin, kProperties, "PropertiesChanged", path, kSession, G_DBUS_SIGNAL_FLAGS_NONE,
        &Calls::properties_changed, self, nullptr);
    self->read_properties();
  }

  static void properties_read(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error) || reply == nullptr) return;
    g_autoptr(GVariant) properties = g_variant_get_child_value(reply, 0);
    static_cast<SessionPresence*>(data)->apply(properties);
  }

  static void properties_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer data) noexcept {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    auto* self = static_cast<SessionPresence*>(data);
    g_autoptr(GVariant) changed = g_variant_get_child_value(parameters, 1);
    g_autoptr(GVariant) invalidated = g_variant_get_child_value(parameters, 2);
    self->apply(changed);
    // A property said to have changed without its value is read anew.
    g_autofree const gchar** names = g_variant_get_strv(invalidated, nullptr);
    for (const gchar** name = names; name != nullptr && *name != nullptr; ++name) {
      if (g_str_equal(*name, "LockedHint") || g_str_equal(*name, "Active")) {
        self->read_properties();
        break;
      }
    }
  }
};

SessionPresence::SessionPresence(std::function<void(Presence)> changed)
    : m_changed(std::move(changed)), m_cancel(g_cancellable_new()) {
  // Only a system bus that exists counts; none is ever started for this.
  const char* system_bus = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if ((system_bus != nullptr && *system_bus != '\0') || g_file_test("/run/dbus/system_bus_socket", G_FILE_TEST_EXISTS)) {
    g_bus_get(G_BUS_TYPE_SYSTEM, m_cancel.get(), &Calls::bus_ready, this);
  }
}

SessionPresence::~SessionPresence() {
  g_cancellable_cancel(m_cancel.get());
  if (m_bus && m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void SessionPresence::read_properties() {
  g_dbus_connection_call(m_bus.get(), kLogin, m_session_path.c_str(), kProperties, "GetAll",
                         g_variant_new("(s)", kSession), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1,
                         m_cancel.get(), &Calls::properties_read, this);
}

void SessionPresence::apply(GVariant* properties) {
  gboolean value = FALSE;
  if (g_variant_lookup(properties, "LockedHint", "b", &value)) m_locked = value != FALSE;
  if (g_variant_lookup(properties, "Active", "b", &value)) m_active = value != FALSE;
  const Presence presence = m_locked || !m_active ? Presence::Away : Presence::Here;
  if (presence == m_presence) return;
  m_presence = presence;
  browser_host::guarded("the session's presence", [&] { m_changed(presence); });
}

}  // namespace zarn
