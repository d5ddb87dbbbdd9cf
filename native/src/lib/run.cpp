#include <cstdio>
#include <utility>

#include "application.hpp"
#include "vigilo/config.hpp"

namespace vigilo {

int run() {
  zarn::Builder builder;
  // TODO: register the single-instance add-on with the handoff callback here, first of all.
  builder.invoke_handler(handle_command);
  builder.setup(setup);
  builder.on_window_event(on_window_event);

  zarn::Context context = create_context_or_exit(packaged_assets());
  auto outcome = std::move(builder).run(std::move(context));
  if (!outcome) {
    std::fprintf(stderr, "error while running the application: %s\n", outcome.error().message.c_str());
    std::fflush(stderr);
    return 1;
  }
  return outcome.value();
}

zarn::Result<void> setup(zarn::App& app) {
  // TODO: create the tray menu's Open and Quit items and the menu here, before the main window.
  auto window = build_main_window(app);
  if (!window) return window.error();
  // TODO: build the tray icon here, after the main window.
  return {};
}

void handle_command(zarn::App& app, zarn::InvokeMessage message, zarn::InvokeResolver resolver) {
  if (message.command == kAlertCommand) {
    alert_detected(app, message, resolver);
    return;
  }
  resolver.reject("command " + message.command + " not found");
}

}  // namespace vigilo
