#include "system_events.hpp"

#include "browser_host/guarded.hpp"

namespace browser_host {

struct SystemEvents::Signals {
  static void network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
    if (!available) return;
    guarded("network change", [&] { static_cast<SystemEvents*>(data)->m_page.network_available(); });
  }

  static void system_bus_ready(GObject*, GAsyncResult* result, gpointer data) noexcept {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    // Cancelled: the host is gone. No system bus: no sleep to hear of.
    if (cancelled || !bus) return;
    guarded("system bus", [&] { static_cast<SystemEvents*>(data)->watch_sleep(bus); });
  }

  static void prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                                GVariant* parameters, gpointer data) noexcept {
    auto* self = static_cast<SystemEvents*>(data);
    gboolean going_to_sleep = TRUE;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (going_to_sleep) return;
    guarded("resume", [&] {
      const bool up = g_network_monitor_get_network_available(self->m_network);
      self->m_page.resumed(up ? zarn::Network::Up : zarn::Network::Down);
    });
  }
};

SystemEvents::SystemEvents(PageHost& page) : m_page(page) {
  m_network = g_network_monitor_get_default();
  g_signal_connect(m_network, "network-changed", G_CALLBACK(Signals::network_changed), this);
  m_cancel = g_cancellable_new();
  // Only a system bus that exists counts; none is ever started for this.
  const char* system_bus = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if ((system_bus && *system_bus) || g_file_test("/run/dbus/system_bus_socket", G_FILE_TEST_EXISTS)) {
    g_bus_get(G_BUS_TYPE_SYSTEM, m_cancel, &Signals::system_bus_ready, this);
  }
}

void SystemEvents::watch_sleep(GDBusConnection* system_bus) {
  m_system_bus = system_bus;
  m_sleep_subscription = g_dbus_connection_signal_subscribe(
      system_bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Signals::prepare_for_sleep, this, nullptr);
}

SystemEvents::~SystemEvents() {
  g_signal_handlers_disconnect_by_data(m_network, this);
  g_cancellable_cancel(m_cancel);
  g_object_unref(m_cancel);
  if (m_system_bus) {
    if (m_sleep_subscription != 0) g_dbus_connection_signal_unsubscribe(m_system_bus, m_sleep_subscription);
    g_object_unref(m_system_bus);
  }
}

}  // namespace browser_host
