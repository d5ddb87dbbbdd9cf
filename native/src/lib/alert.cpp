#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "application.hpp"
#include "state_log.hpp"
#include "vigilo/config.hpp"

namespace vigilo {

namespace {

constexpr std::chrono::seconds kStayOnTop{5};

void release_later(zarn::Window window) {
  try {
    std::thread([window = std::move(window)] {
      std::this_thread::sleep_for(kStayOnTop);
      (void)window.set_always_on_top(zarn::AlwaysOnTop::Off);
    }).detach();
  } catch (const std::system_error& error) {
    // Without its release the window would stay pinned over everything: that is not a state to
    // carry on in.
    std::fprintf(stderr, "unable to start the always-on-top release thread: %s\n", error.what());
    std::fflush(stderr);
    std::abort();
  }
}

// One write and one flush, so the line leaves whole before the page hears back; stdio's stream lock
// keeps lines of concurrent calls apart.
void log_alert(const std::string& name) {
  const std::string line = alert_log_line(name);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void alert_detected(const zarn::App& app, const zarn::InvokeMessage& message,
                    const zarn::InvokeResolver& resolver) {
  auto name = zarn::string_arg(message, "name");
  if (!name) {
    resolver.reject(name.error().message);
    return;
  }
  if (auto window = bring_forward(app)) {
    (void)window->set_always_on_top(zarn::AlwaysOnTop::On);
    release_later(*window);
  }
  log_alert(name.value());
  // Only calls the origin check let in arrive here, so the name is the alert server's page's.
  write_state_event(alert_received_event(name.value(), alert_server()));
  resolver.resolve(nullptr);
}

}  // namespace vigilo
