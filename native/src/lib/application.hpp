#pragma once

// The application core: the run operation and what it registers on the window shell, the main
// window, and the alert escalation. Portable: it uses the window shell's API only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/app.hpp"
#include "zarn/invoke.hpp"
#include "zarn/result.hpp"

namespace vigilo {

// The label every part of the program finds the main window by.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Corlith Tessaly";
inline constexpr double kMainWindowWidth = 1200.0;
inline constexpr double kMainWindowHeight = 1000.0;
// Where the client's own page that says it is not connected is served, on the application's own
// origin. Its path names neither the start address nor the watched page file, so the page monitor
// leaves it alone.
inline constexpr std::string_view kNotConnectedPage = "/not-connected.html";
inline constexpr std::string_view kAlertCommand = "alert_detected";

// Assembles the application on the window shell and runs it; yields the process exit status.
// browser_runtime is the name of the embedded browser's runtime on this platform, for what the tray
// says while it cannot start: the browser host knows it, this portable core does not.
int run(std::string_view browser_runtime);

// The one standard-error line naming the engine's variables removed from the environment (names
// only: a value may be a secret or a path of the user's); empty when there were none.
std::string ignored_environment_line(const std::vector<std::string>& names);

class Attention;
class TrayStatus;

// Run once, on the main thread, when the run loop is ready.
zarn::Result<void> setup(zarn::App& app, const std::shared_ptr<Attention>& attention,
                         std::string_view browser_runtime);

// Builds the main window on the alert server's client page, with the page monitor and the
// navigation hook. A page that fails to load, hangs or crashes is recovered; status hears whether the
// page is being watched.
zarn::Result<zarn::Window> build_main_window(const zarn::App& app, const std::shared_ptr<TrayStatus>& status);

// Brings the main window to the front: restored, shown, put on the desktop the user is on, and
// focused, in that order, so a minimized window comes back too and one on another desktop comes to
// the user. Each request is made whatever became of the one before. Yields the window, or nothing
// before the setup hook has built it.
std::optional<zarn::Window> bring_forward(const zarn::App& app);

// Whether a frame shows the page being watched: the start address or the client page file.
bool is_watched_frame(std::string_view url);

// A close request only hides the window; every other window event is ignored.
void on_window_event(zarn::Window& window, zarn::WindowEvent& event);

// The application's one command handler.
void handle_command(zarn::App& app, Attention& attention, zarn::InvokeMessage message, zarn::InvokeResolver resolver);

// alert_detected: brings the main window forward, pins it on top until five seconds after the latest
// alert and logs the alert's name on standard output before answering; attention hears of it too.
// Main thread, as every command.
void alert_detected(const zarn::App& app, Attention& attention, const zarn::InvokeMessage& message,
                    const zarn::InvokeResolver& resolver);

// Pins the window on top until five seconds after the latest pin.
void pin_on_top(const zarn::App& app, const zarn::Window& window);

// The standard-output line for one alert, newline included. The name is a page's text: line breaks
// and other control characters in it become spaces, so one alert is always exactly one line and no
// page can write a line of its own or steer the terminal.
std::string alert_log_line(std::string_view name);

// Keeps the client page file out of the top level: such a navigation is cancelled and the current
// document becomes a full-window frame on the start address; when the top level shows another
// site's page, the start address is loaded there instead.
zarn::NavigationDecision navigation_hook(const zarn::App& app, std::string_view url);

}  // namespace vigilo
