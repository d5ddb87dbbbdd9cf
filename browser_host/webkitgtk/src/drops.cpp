#include "drops.hpp"

namespace browser_host {

namespace {

// A drag from another program has no source widget in this process.
bool is_external(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

// Connected ahead of the web view's own handlers; returning TRUE ends the signal there.
gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) noexcept {
  if (!is_external(context)) return FALSE;
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) noexcept {
  if (!is_external(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*, guint, guint time,
             gpointer) noexcept {
  if (!is_external(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gtk_drag_finish(context, FALSE, FALSE, time);
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) noexcept {
  // The view never saw this drag enter.
  if (is_external(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

}  // namespace

void block_external_drops(GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
}

}  // namespace browser_host
