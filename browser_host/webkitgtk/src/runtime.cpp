#include <webkit2/webkit2.h>

#include "browser_host/webkitgtk.hpp"

namespace browser_host {
namespace {

constexpr const char* kDownloadPage = "https://webkitgtk.org/";

bool check_runtime() {
  // The library loaded at run time must be at least the one this program was built against: an
  // older one lacks calls the host relies on.
  const guint major = webkit_get_major_version();
  const guint minor = webkit_get_minor_version();
  return major > WEBKIT_MAJOR_VERSION || (major == WEBKIT_MAJOR_VERSION && minor >= WEBKIT_MINOR_VERSION);
}

}  // namespace

bool runtime_available() {
  static const bool available = check_runtime();
  return available;
}

// The name the runtime-missing dialog gives it too, so both texts point IT at the same thing.
std::string_view runtime_name() { return "WebKitGTK"; }

void show_runtime_missing_dialog() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gchar* markup = g_markup_printf_escaped(
      "Could not find the WebKitGTK runtime.\n\n"
      "Make sure it is installed or download it from <a href=\"%s\">%s</a>\n\n"
      "You may have it installed on another user account, but it is not available for this one.\n",
      kDownloadPage, kDownloadPage);
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
  g_free(markup);
  // Links open in the user's default browser; the dialog stays until dismissed.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child; child = child->next) {
    if (GTK_IS_LABEL(child->data)) {
      g_signal_connect(child->data, "activate-link",
                       G_CALLBACK(+[](GtkLabel*, const gchar* uri, gpointer) -> gboolean {
                         gtk_show_uri_on_window(nullptr, uri, GDK_CURRENT_TIME, nullptr);
                         return TRUE;
                       }),
                       nullptr);
    }
  }
  g_list_free(children);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::string data_folder_path(std::string_view name) {
  gchar* path = g_build_filename(g_get_user_data_dir(), std::string(name).c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

}  // namespace browser_host
