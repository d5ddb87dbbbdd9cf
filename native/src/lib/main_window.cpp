#include <string>
#include <utility>

#include "application.hpp"
#include "navigation.hpp"
#include "vigilo/config.hpp"

namespace vigilo {

zarn::Result<zarn::Window> build_main_window(const zarn::App& app) {
  auto url = zarn::Url::parse(start_address());
  if (!url) return url.error();
  zarn::App hook_app = app;
  return zarn::WindowBuilder(app, std::string(kMainWindowLabel), std::move(url.value()))
      .title(std::string(kMainWindowTitle))
      .inner_size(kMainWindowWidth, kMainWindowHeight)
      .initialization_script(std::string(page_monitor_script()))
      .on_navigation([hook_app](std::string_view target) { return navigation_hook(hook_app, target); })
      .build();
}

void on_window_event(zarn::Window& window, zarn::WindowEvent& event) {
  if (event.kind() != zarn::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  // With no notification area showing the tray icon, a hidden window could never be reached again:
  // it is minimized instead, so the window list still offers it.
  std::optional<zarn::App> app = window.app();
  if (app && !app->tray_shown()) {
    (void)window.minimize();
    return;
  }
  (void)window.hide();
}

zarn::NavigationDecision navigation_hook(const zarn::App& app, std::string_view url) {
  if (!targets_client_page_file(url)) return zarn::NavigationDecision::Allow;
  if (auto window = app.get_window(kMainWindowLabel)) {
    (void)window->eval(frame_replacement_script(start_address()));
  }
  return zarn::NavigationDecision::Cancel;
}

}  // namespace vigilo
