// The yardstick for the spine benchmark: the least a WebKitGTK program needs to show one https page
// in a 1200 x 1000 window, trusting one certificate for one host. Usage: minimal-webkit URL CERT HOST
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL CERT HOST\n", argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
  if (!certificate) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[2], error->message);
    return 1;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, argv[3]);
  g_object_unref(certificate);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 1000);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
