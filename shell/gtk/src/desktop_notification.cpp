#include "desktop_notification.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "status_notifier.hpp"

namespace zarn {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr guchar kUrgencyCritical = 2;

void say_not_shown(const std::string& title, const char* why) {
  std::fprintf(stderr, "desktop notification not shown (%s): %s\n", why, title.c_str());
  std::fflush(stderr);
}

}  // namespace

DesktopNotification::DesktopNotification(std::string app_name, std::string desktop_entry, Stacking stacking,
                                         std::function<void()> clicked)
    : m_app_name(std::move(app_name)),
      m_desktop_entry(std::move(desktop_entry)),
      m_stacking(stacking),
      m_clicked(std::move(clicked)),
      m_cancellable(g_cancellable_new()) {}

DesktopNotification::~DesktopNotification() {
  g_cancellable_cancel(m_cancellable.get());
  if (m_bus && m_action_subscription != 0) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_action_subscription);
}

void DesktopNotification::on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer data) noexcept {
  auto* self = static_cast<DesktopNotification*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  // Only a click on a notification this object shows; another program's are not ours.
  const auto& separate = self->m_separate_ids;
  const bool ours = id == self->m_id || std::find(separate.begin(), separate.end(), id) != separate.end();
  if (id == 0 || !ours || !self->m_clicked) return;
  self->m_clicked();
}

void DesktopNotification::show(const std::string& title, const std::string& body) {
  if (!m_bus) {
    if (!session_bus_exists()) {
      say_not_shown(title, "the session has no bus");
      return;
    }
    g_autoptr(GError) error = nullptr;
    m_bus = browser_host::GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!m_bus) {
      say_not_shown(title, error->message);
      return;
    }
    // Only the service that owns the name may tell of a click.
    m_action_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), kService, kService, "ActionInvoked", kPath,
                                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                               &DesktopNotification::on_action, this, nullptr);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Critical: the notification stays until it is withdrawn or the user dismisses it.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kUrgencyCritical));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_desktop_entry.c_str()));
  // The default action is a click on the notification itself.
  const gchar* actions[] = {"default", "Open", nullptr};
  const guint32 replaces = m_stacking == Stacking::ReplaceLast ? m_id : 0;
  // A body may hold a page's text (an alert's name): where the service reads markup, it is escaped so
  // that it shows as written and can neither format the notification nor add a link to it.
  g_autofree gchar* escaped = body_markup() ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
  GVariant* parameters = g_variant_new("(susss@asa{sv}i)", m_app_name.c_str(), replaces, m_desktop_entry.c_str(),
                                       title.c_str(), escaped, g_variant_new_strv(actions, -1), &hints, 0);
  if (m_stacking == Stacking::ReplaceLast) {
    m_showing = true;
    m_withdraw_when_shown = false;
  }
  g_dbus_connection_call(m_bus.get(), kService, kPath, kService, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(), &DesktopNotification::on_shown, this);
}

void DesktopNotification::on_shown(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Cancelled: this object is gone, and data with it.
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<DesktopNotification*>(data);
  if (self->m_stacking == Stacking::ReplaceLast) self->m_showing = false;
  if (reply == nullptr) {
    std::fprintf(stderr, "desktop notification not shown (no notification service answered): %s\n",
                 error != nullptr ? error->message : "no answer");
    std::fflush(stderr);
    return;
  }
  if (self->m_stacking == Stacking::Separate) {
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    self->m_separate_ids.push_back(id);
    if (self->m_separate_ids.size() > kClickableSeparate) self->m_separate_ids.pop_front();
    return;
  }
  g_variant_get(reply, "(u)", &self->m_id);
  if (self->m_withdraw_when_shown) self->withdraw();
}

void DesktopNotification::withdraw() {
  if (m_showing) {
    m_withdraw_when_shown = true;
    return;
  }
  if (m_id == 0) return;
  close(std::exchange(m_id, 0));
}

bool DesktopNotification::body_markup() {
  if (m_body_markup) return *m_body_markup;
  // Asked once, and briefly: a service that does not answer is taken to read plain text.
  constexpr int kTimeoutMs = 1000;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(m_bus.get(), kService, kPath, kService, "GetCapabilities", nullptr,
                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  bool markup = false;
  if (reply != nullptr) {
    g_autofree const gchar** capabilities = nullptr;
    g_variant_get(reply, "(^a&s)", &capabilities);
    for (const gchar** capability = capabilities; capability != nullptr && *capability != nullptr; ++capability) {
      if (g_str_equal(*capability, "body-markup")) markup = true;
    }
    m_body_markup = markup;
  }
  return markup;
}

void DesktopNotification::close(guint32 id) {
  g_dbus_connection_call(m_bus.get(), kService, kPath, kService, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace zarn
