#include <cstdio>
#include <string>
#include <utility>

#include "application.hpp"
#include "attention.hpp"
#include "handoff.hpp"
#include "tray.hpp"
#include "vigilo/alert_server.hpp"
#include "vigilo/config.hpp"
#include "vigilo/engine_policy.hpp"

namespace vigilo {

int run(std::string_view browser_runtime) {
  zarn::Builder builder;
  auto attention = std::make_shared<Attention>();
  // First of all: a second launch must hand over before anything else is set up.
  builder.plugin(zarn::single_instance(on_handoff));
  builder.invoke_handler([attention](zarn::App& app, zarn::InvokeMessage message, zarn::InvokeResolver resolver) {
    handle_command(app, *attention, std::move(message), std::move(resolver));
  });
  builder.setup([attention, runtime = std::string(browser_runtime)](zarn::App& app) {
    return setup(app, attention, runtime);
  });
  builder.on_window_event(on_window_event);
  builder.on_presence([attention](zarn::App& app, zarn::Presence presence) { attention->presence(app, presence); });

  // Everything derived from the alert server (the pages that may call commands, the start address,
  // the not-connected texts) is made after this, from the one server chosen here.
  select_alert_server_or_exit();
  select_engine_policy();
  zarn::Context context = create_context_or_exit(packaged_assets(), zarn::page_addresses());
  auto outcome = std::move(builder).run(std::move(context));
  if (!outcome) {
    std::fprintf(stderr, "error while running the application: %s\n", outcome.error().message.c_str());
    std::fflush(stderr);
    return zarn::exit_status_of(outcome.error());
  }
  return outcome.value();
}

// The tray icon comes before the main window: building the window creates its browser, which can
// take long or fail (another browser process holding the profile, a runtime that cannot start), and
// the icon is how the user sees, meanwhile, that the client runs and whether it watches.
zarn::Result<void> setup(zarn::App& app, const std::shared_ptr<Attention>& attention,
                         std::string_view browser_runtime) {
  auto menu = create_tray_menu(app);
  if (!menu) return menu.error();
  auto status = std::make_shared<TrayStatus>(app, attention, browser_runtime);
  auto icon = create_tray_icon(app, std::move(menu.value()), status);
  if (!icon) return icon.error();
  attention->attach(icon.value());
  auto window = build_main_window(app, status);
  if (!window) return window.error();
  return {};
}

void handle_command(zarn::App& app, Attention& attention, zarn::InvokeMessage message, zarn::InvokeResolver resolver) {
  if (message.command == kAlertCommand) {
    alert_detected(app, attention, message, resolver);
    return;
  }
  resolver.reject("command " + message.command + " not found");
}

}  // namespace vigilo
