#pragma once

#include <gtk/gtk.h>

namespace browser_host {

// Keeps whatever another program drags onto the web view (files, links, text) away from the page:
// it would reach the page's own drop handling, or the engine would navigate the top level to it and
// the page would stop watching. Drags that start inside the page itself keep working.
void block_external_drops(GtkWidget* view);

}  // namespace browser_host
