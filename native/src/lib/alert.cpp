#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "application.hpp"
#include "attention.hpp"
#include "state_log.hpp"
#include "vigilo/config.hpp"

namespace vigilo {

namespace {

constexpr std::chrono::seconds kStayOnTop{5};

// The number of the latest pin. Only its release unpins the window: an earlier alert's release
// coming due while a later alert's five seconds still run would cut those short.
std::atomic<unsigned> g_latest_pin{0};

// One write and one flush, so the line leaves whole before the page hears back; stdio's stream lock
// keeps lines of concurrent calls apart.
void log_alert(const std::string& name) {
  const std::string line = alert_log_line(name);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// The release runs on the main thread, where the pin itself is made, so no pin can slip in between
// the check and the release.
void pin_on_top(const zarn::App& app, const zarn::Window& window) {
  const unsigned pin = ++g_latest_pin;
  auto release = app.run_after(kStayOnTop, [window, pin] {
    if (g_latest_pin.load() == pin) (void)window.set_always_on_top(zarn::AlwaysOnTop::Off);
  });
  // Without its release the window would stay pinned over everything: better not pinned at all. The
  // timer is refused only off the main thread or once the run loop has ended.
  if (!release) {
    std::fprintf(stderr, "the window is not pinned on top: %s\n", release.error().message.c_str());
    std::fflush(stderr);
    return;
  }
  (void)window.set_always_on_top(zarn::AlwaysOnTop::On);
}

void alert_detected(const zarn::App& app, Attention& attention, const zarn::InvokeMessage& message,
                    const zarn::InvokeResolver& resolver) {
  auto name = zarn::string_arg(message, "name");
  if (!name) {
    resolver.reject(name.error().message);
    return;
  }
  if (auto window = bring_forward(app)) pin_on_top(app, *window);
  log_alert(name.value());
  // Only calls the origin check let in arrive here, so the name is the alert server's page's.
  write_state_event(alert_received_event(name.value(), alert_server()));
  attention.alert(name.value());
  resolver.resolve(nullptr);
}

}  // namespace vigilo
