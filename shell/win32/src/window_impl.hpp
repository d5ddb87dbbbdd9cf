#pragma once

// The Win32 backend's side of the window handle. Internal to shell/win32: the tray and the
// single-instance add-on build on it and on the shared application core.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "browser_host/webview2.hpp"
#include "zarn/app.hpp"
#include "zarn/backend/app_core.hpp"

namespace zarn {

struct Window::Impl final : backend::WindowCore, std::enable_shared_from_this<Window::Impl> {
  using WindowCore::WindowCore;
  ~Impl() override;

  Window handle() override { return Window(shared_from_this()); }
  // Main thread: takes the browser and the window down.
  void destroy() override;
  // On the main thread: op at once. Elsewhere: posted to the main loop. Fails when the window or the
  // loop has gone.
  Result<void> run(std::function<Result<void>(Impl&)> op);

  // Main thread only.
  HWND hwnd = nullptr;
  // The window's own icon, made from the application's default window icon; owned here.
  HICON icon = nullptr;
  std::unique_ptr<browser_host::Browser> browser;
};

// The executable's module: every window class of the shell is registered on it.
inline HINSTANCE module_instance() { return GetModuleHandleW(nullptr); }

}  // namespace zarn
