#pragma once

// What the client and its supervisor tell the system's own log, which an IT department already
// collects from every desk: each alert received, the page not watched for 30 s and watched again,
// the client started again after a crash, and the supervisor giving up. The kinds, their texts and
// their identifiers are written once here; a sink per platform (the systemd journal, the Windows
// Event Log) carries an event out, picked by CMake.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "restart_policy.hpp"

namespace vigilo {

enum class StateEventKind { AlertReceived, NotWatching, WatchingAgain, ClientRestarted, SupervisorGaveUp, NoSandbox };

// The journal's PRIORITY and the Event Log's event type follow from it.
enum class StateSeverity { Notice, Warning, Error };

// The journal's SYSLOG_IDENTIFIER and the Event Log's event source.
inline constexpr std::string_view kJournalIdentifier = "corlith-tessaly";
inline constexpr std::string_view kEventSource = "Corlith Tessaly";

struct StateEvent {
  StateEventKind kind = StateEventKind::AlertReceived;
  // %1, %2, ... of the kind's text, in order.
  std::vector<std::string> inserts;
  // ALERT_NAME and ALERT_SERVER in the journal; empty where the event has none.
  std::string alert_name;
  std::string alert_server;
};

// One kind's fixed data: the Event Log's event ID (and the number of its message in the client's
// message table), the journal's MESSAGE_ID, and the text with its inserts as %1, %2, ... The message
// table in native/windows/ holds the same texts under the same IDs.
struct StateEventInfo {
  StateEventKind kind;
  StateSeverity severity;
  std::uint16_t event_id;
  std::string_view message_id;
  std::string_view text;
};

const StateEventInfo& state_event_info(StateEventKind kind);
const std::vector<StateEventInfo>& state_event_kinds();

// The text with the event's inserts filled in: the journal's MESSAGE, and what Event Viewer shows.
std::string state_event_message(const StateEvent& event);

// A page's text made one line: line breaks and other control characters (C0, DEL, C1, the line and
// paragraph separators) become spaces, so no page can write a line of its own or steer a terminal.
std::string single_line(std::string_view text);

// The server as it may be shown: host[:port], never a user name or password written before it.
std::string_view shown_server(std::string_view server);

// name is the alert's name as the page monitor sent it, after the origin check let the call in.
StateEvent alert_received_event(std::string_view name, std::string_view server);
// reason says in plain words why the page is not there (the engine's and our own words, never a
// page's).
StateEvent not_watching_event(std::string_view reason, std::string_view server);
StateEvent watching_again_event(std::chrono::seconds not_watching_for, std::string_view server);
StateEvent client_restarted_event(ClientEnd end);
// reason is the browser host's line saying why the page sandbox cannot start.
StateEvent no_sandbox_event(std::string_view reason, std::string_view server);
StateEvent supervisor_gave_up_event();

// "2 min 5 s", "1 h 0 min 3 s", "12 s".
std::string duration_text(std::chrono::seconds duration);
// "it was killed by signal 9 (SIGKILL)", "it ended with status 3", "it ended with status 0xC0000005".
std::string client_end_text(ClientEnd end);

// Hands the event to the system's log. Where there is none (no journal running, no event source),
// it is dropped without a word: the log is for the administrator, never in the user's way. Never
// throws; may be called from any thread.
void write_state_event(const StateEvent& event) noexcept;

}  // namespace vigilo
