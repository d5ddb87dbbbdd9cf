#pragma once

#include <glib.h>

#include <exception>

namespace browser_host {

// Runs the body of a C callback: nothing may escape into the engine that called it, and a failure is
// worth a warning rather than the end of the client.
template <class F>
void guarded(const char* what, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    g_warning("%s failed: %s", what, error.what());
  } catch (...) {
    g_warning("%s failed", what);
  }
}

}  // namespace browser_host
