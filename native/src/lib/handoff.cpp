#include "handoff.hpp"

#include "application.hpp"

namespace vigilo {

void on_handoff(zarn::App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  // Before the setup hook has built the window there is nothing to bring forward.
  std::optional<zarn::Window> window = app.get_window(kMainWindowLabel);
  if (!window) return;
  // Each request is independent: a failing one must not keep the others from being made.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace vigilo
