#include <cstdio>
#include <string>
#include <utility>

#include "application.hpp"
#include "navigation.hpp"
#include "tray.hpp"
#include "vigilo/config.hpp"

namespace vigilo {

bool is_watched_frame(std::string_view url) {
  const std::string origin = "https://" + std::string(alert_server()) + "/";
  if (!url.starts_with(origin)) return false;
  const std::string start = start_address();
  return navigation_path(url) == navigation_path(start) || targets_client_page_file(url);
}

std::optional<zarn::Window> bring_forward(const zarn::App& app) {
  std::optional<zarn::Window> window = app.get_window(kMainWindowLabel);
  if (!window) return std::nullopt;
  (void)window->unminimize();
  (void)window->show();
  // Before the focus: focusing a window on another desktop may take the user there, away from their
  // work.
  (void)window->move_to_current_desktop();
  (void)window->set_focus();
  return window;
}

namespace {

// The browser host's lines for standard error: the recovery's as they are, the start page brought
// back and the sandbox under the client's name.
void print_page_log(zarn::PageLog topic, std::string_view line) {
  const char* prefix = topic == zarn::PageLog::Recovery ? "" : "corlith-tessaly: ";
  std::fprintf(stderr, "%s%.*s\n", prefix, static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

zarn::Result<zarn::Window> build_main_window(const zarn::App& app, const std::shared_ptr<TrayStatus>& status) {
  auto url = zarn::Url::parse(start_address());
  if (!url) return url.error();
  zarn::App hook_app = app;
  return zarn::WindowBuilder(app, std::string(kMainWindowLabel), std::move(url.value()))
      .title(std::string(kMainWindowTitle))
      .inner_size(kMainWindowWidth, kMainWindowHeight)
      .initialization_script(std::string(page_monitor_script()))
      .on_navigation([hook_app](std::string_view target) { return navigation_hook(hook_app, target); })
      .recover_page(std::string(kNotConnectedPage), &is_watched_frame,
                    [status](zarn::Connection connection, std::string_view reason) {
                      status->set_connection(connection, reason);
                    })
      .on_page_log([status](zarn::PageLog topic, std::string_view line) {
        print_page_log(topic, line);
        if (topic == zarn::PageLog::Sandbox) status->sandbox_missing(line);
      })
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
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return zarn::NavigationDecision::Cancel;
  const auto top = window->top_level_url();
  // The engine's empty document has an origin of its own, new every time, and the engine keeps a
  // frame's storage under its top document's origin: the alert page framed there would start with
  // empty storage at every restore and every start. The frame document loaded as the start address
  // has the alert server's origin, so the page keeps what it stored.
  if (top && is_empty_document(*top) && window->load_html_at_start(frame_document(start_address()))) {
    return zarn::NavigationDecision::Cancel;
  }
  if (top && frame_replacement_allowed(*top, start_address())) {
    (void)window->eval(frame_replacement_script(start_address()));
  } else {
    (void)window->load_start_page();
  }
  return zarn::NavigationDecision::Cancel;
}

}  // namespace vigilo
