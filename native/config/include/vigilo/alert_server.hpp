#pragma once

// Which alert server the client watches. The build compiles one in; an administrator may set another
// at install time (the installer's setting, or a policy that wins over it), in places only an
// administrator can write. Nothing a user can write is ever read: not the command line, not the
// environment, not the user's registry hive or files. A build that trusts a test certificate keeps
// its compiled-in server, so a test build can never be pointed at a real server.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/result.hpp"

namespace vigilo {

// One place an administrator may set the server, as found: where it is (a registry value's full
// name, a file's path), for messages, and what it holds.
struct ServerSetting {
  std::string source;
  std::string value;
  // Why the place exists but holds no usable text (a registry value of another type); empty if it does.
  std::string unreadable = {};
};

// What the install-time places hold, most binding first, and a line for each place that exists but
// was refused because a user could have written it.
struct InstalledServerSettings {
  std::vector<ServerSetting> settings;
  std::vector<std::string> refusals;
};

// The reason a host[:port] value is refused, or nothing for a good one. The rules and reasons are
// those of scripts/check-alert-server.sh, which checks the packaging scripts' host argument.
std::optional<std::string> alert_server_refusal(std::string_view value);

// The server as browsers write its origin: "host:443" is "host", since https leaves its default port
// out. Every address and origin pattern is built from this form, or a page of the server's own, whose
// origin the engine reports without the port, would match none of them.
std::string origin_form(std::string_view server);

// What start-up makes of the install-time places: the lines for standard error, each whole, and the
// server to watch. The first setting wins, checked; the compiled-in server where there is none. A
// setting that fails the check leaves no server, and a line naming its source and value: it is never
// passed over for the next one.
struct ServerChoice {
  std::vector<std::string> lines;
  std::optional<std::string> server;
};
ServerChoice choose_alert_server(const InstalledServerSettings& installed, std::string_view built_in);

// This platform's install-time places, policy first. (select_alert_server_or_exit does not call it
// in a test build.)
InstalledServerSettings read_installed_server_settings();

// The file the Debian package's configuration question writes: its value, if root owns it and
// neither its group nor others may write it; a refusal line if it exists but fails that; nothing at
// all if it does not exist. A parameter so tests can point it at files of their own.
InstalledServerSettings read_server_file(const std::string& path);
// The same for any administrator's setting file; instead says what a refused file leaves in force.
InstalledServerSettings read_setting_file(const std::string& path, std::string_view instead);

// Tells the user the client cannot start, beyond the line on standard error: a message box on
// Windows, where a program started at logon has no console; nothing more elsewhere, where the session
// keeps standard error.
void show_start_failure(const std::string& line);

// Settles alert_server() for the rest of the run; called once at start-up, before any thread. The
// choice's lines go to standard error; with no server chosen the process ends with exit status 1 (a
// fatal start-up failure, which the supervisor does not retry).
void select_alert_server_or_exit();

}  // namespace vigilo
