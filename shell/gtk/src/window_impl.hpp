#pragma once

// The GTK backend's side of the window handle. Internal to shell/gtk: the tray and the
// single-instance add-on build on it and on the shared application core.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "browser_host/webkitgtk.hpp"
#include "zarn/app.hpp"
#include "zarn/backend/app_core.hpp"

namespace zarn {

struct Window::Impl final : backend::WindowCore, std::enable_shared_from_this<Window::Impl> {
  using WindowCore::WindowCore;

  Window handle() override { return Window(shared_from_this()); }
  // Main thread: takes the browser and the window down.
  void destroy() override;
  // On the main thread: op at once. Elsewhere: posted to the main loop. Fails when the window or the
  // loop has gone.
  Result<void> run(std::function<Result<void>(Impl&)> op);

  // Main thread only.
  GtkWidget* window = nullptr;
  std::unique_ptr<browser_host::Browser> browser;
  // Set by unminimize until the window manager reports the window restored: the request is
  // asynchronous, and a focus request issued right after it must not see a stale "minimized".
  bool unminimize_pending = false;
  int last_width = 0;
  int last_height = 0;
  int last_x = 0;
  int last_y = 0;
};

// A new pixbuf holding a copy of the icon's pixels, or nullptr for an empty or inconsistent icon.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

}  // namespace zarn
