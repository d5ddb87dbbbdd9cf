#pragma once

// Desktop notifications shown by the session's freedesktop notification service
// (org.freedesktop.Notifications) over D-Bus: either one at a time, each replacing the one before, or
// each a notification of its own. Where the session has no such service the program goes
// on without it and says so on standard error. Main thread only.

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "browser_host/gobject_ptr.hpp"

namespace zarn {

// Whether a notification replaces the one shown before it (a state that changed) or stands beside it
// (an event the user may look for later).
enum class Stacking { ReplaceLast, Separate };

class DesktopNotification {
 public:
  // app_name and desktop_entry name the program to the service; clicked is called when the user
  // clicks a notification this object showed (services that offer actions).
  DesktopNotification(std::string app_name, std::string desktop_entry, Stacking stacking,
                      std::function<void()> clicked);
  ~DesktopNotification();
  DesktopNotification(const DesktopNotification&) = delete;
  DesktopNotification& operator=(const DesktopNotification&) = delete;

  // Shows title and body; with ReplaceLast in place of the notification this object showed last.
  void show(const std::string& title, const std::string& body);
  // Closes the notification shown last, if it is still open.
  void withdraw();

  // How many of the latest Separate notifications a click is recognised on.
  static constexpr std::size_t kClickableSeparate = 32;

 private:
  static void on_shown(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) noexcept;
  void close(guint32 id);
  // Whether the service reads bodies as markup (its "body-markup" capability), asked once.
  bool body_markup();

  std::string m_app_name;
  std::string m_desktop_entry;
  Stacking m_stacking;
  std::function<void()> m_clicked;
  guint m_action_subscription = 0;
  browser_host::GObjectPtr<GDBusConnection> m_bus;
  // Calls in flight when this object goes are cancelled.
  browser_host::GObjectPtr<GCancellable> m_cancellable;
  guint32 m_id = 0;                    // the service's number for the notification shown
  bool m_showing = false;              // a Notify call is in flight
  bool m_withdraw_when_shown = false;  // withdrawn before the service answered
  std::deque<guint32> m_separate_ids;  // the latest Separate notifications, oldest first
  std::optional<bool> m_body_markup;
};

}  // namespace zarn
