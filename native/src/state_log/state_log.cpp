#include "state_log.hpp"

#include <cstdio>
#include <string>

#include "zarn/result.hpp"

namespace vigilo {

namespace {

// The MESSAGE_IDs stay the same in every release: an administrator's filters and forwarding rules
// are written against them.
const std::vector<StateEventInfo> kKinds = {
    {StateEventKind::AlertReceived, StateSeverity::Notice, 1001, "832b12d09f394df393d789b046c00034",
     "Alert received from %2: %1"},
    {StateEventKind::NotWatching, StateSeverity::Warning, 1002, "b493366677a446a18998fbdb1cc56539",
     "Not watching for alerts from %2 for 30 s: %1"},
    {StateEventKind::WatchingAgain, StateSeverity::Notice, 1003, "42b7eafe3fe94466be649b21170f5686",
     "Watching for alerts from %2 again, after %1 not watching"},
    {StateEventKind::ClientRestarted, StateSeverity::Warning, 1004, "c653a38c7ea2443e88c2a56c4ae2ec12",
     "The client was started again after %1"},
    {StateEventKind::SupervisorGaveUp, StateSeverity::Error, 1005, "ed931e0fc3e74f1682633191bdce6fb8",
     "The client ended abnormally %1 times within %2 minutes and is not started again; alerts are not "
     "shown on this computer until it is started anew"},
    {StateEventKind::NoSandbox, StateSeverity::Warning, 1006, "5d0f7a3e2b8c4e61a9f4c07d3e6b2a18",
     "The page sandbox cannot start for the alert page from %2: %1"},
};

const char* signal_name(int number) {
  // The signals a crashed or killed client dies of, with their Linux numbers.
  switch (number) {
    case 4: return "SIGILL";
    case 5: return "SIGTRAP";
    case 6: return "SIGABRT";
    case 7: return "SIGBUS";
    case 8: return "SIGFPE";
    case 9: return "SIGKILL";
    case 11: return "SIGSEGV";
    case 13: return "SIGPIPE";
    case 14: return "SIGALRM";
    case 15: return "SIGTERM";
    default: return nullptr;
  }
}

}  // namespace

const std::vector<StateEventInfo>& state_event_kinds() { return kKinds; }

const StateEventInfo& state_event_info(StateEventKind kind) {
  for (const StateEventInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  return kKinds.front();
}

std::string state_event_message(const StateEvent& event) {
  const std::string_view text = state_event_info(event.kind).text;
  std::string message;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const auto index = static_cast<std::size_t>(text[i + 1] - '1');
      if (index < event.inserts.size()) message += event.inserts[index];
      ++i;
    } else {
      message += text[i];
    }
  }
  return message;
}

std::string single_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (byte < 0x20 || byte == 0x7f) {
      line += ' ';
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // C1 controls, NEL among them.
      line += ' ';
      i += 1;
    } else if (byte == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) {
      // The line and paragraph separators.
      line += ' ';
      i += 2;
    } else {
      line += text[i];
    }
  }
  return line;
}

std::string_view shown_server(std::string_view server) {
  if (const auto at = server.rfind('@'); at != std::string_view::npos) server.remove_prefix(at + 1);
  return server;
}

std::string duration_text(std::chrono::seconds duration) {
  const long long total = duration.count() < 0 ? 0 : duration.count();
  const long long hours = total / 3600;
  const long long minutes = total % 3600 / 60;
  const long long seconds = total % 60;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + " h ";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + " min ";
  return text + std::to_string(seconds) + " s";
}

std::string client_end_text(ClientEnd end) {
  if (end.kind != EndKind::Exited) {
    std::string text = "it was killed by signal " + std::to_string(end.value);
    if (const char* name = signal_name(end.value)) text += std::string(" (") + name + ")";
    return text;
  }
  // The two ends the client chose itself, in words.
  if (end.value == zarn::kClosedForUpdateExitStatus) return "Windows closed it to update the program";
  if (end.value == zarn::kMayPassExitStatus) return "its start-up failed (status 2; its own line on standard error says why)";
  // Windows' exception codes read as the hexadecimal numbers its documentation gives them.
  const auto status = static_cast<unsigned>(end.value);
  if (status > 255) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", status);
    return std::string("it ended with status ") + hex;
  }
  return "it ended with status " + std::to_string(status);
}

StateEvent alert_received_event(std::string_view name, std::string_view server) {
  std::string shown = single_line(name);
  return {StateEventKind::AlertReceived, {shown, std::string(shown_server(server))}, shown,
          std::string(shown_server(server))};
}

namespace {

StateEvent reason_event(StateEventKind kind, std::string_view reason, std::string_view server) {
  return {kind, {single_line(reason), std::string(shown_server(server))}, {}, std::string(shown_server(server))};
}

}  // namespace

StateEvent not_watching_event(std::string_view reason, std::string_view server) {
  return reason_event(StateEventKind::NotWatching, reason, server);
}

StateEvent no_sandbox_event(std::string_view reason, std::string_view server) {
  return reason_event(StateEventKind::NoSandbox, reason, server);
}

StateEvent watching_again_event(std::chrono::seconds not_watching_for, std::string_view server) {
  return {StateEventKind::WatchingAgain, {duration_text(not_watching_for), std::string(shown_server(server))}, {},
          std::string(shown_server(server))};
}

StateEvent client_restarted_event(ClientEnd end) {
  return {StateEventKind::ClientRestarted, {client_end_text(end)}, {}, {}};
}

StateEvent supervisor_gave_up_event() {
  return {StateEventKind::SupervisorGaveUp,
          {std::to_string(RestartPolicy::kMaxEndsInWindow),
           std::to_string(static_cast<int>(RestartPolicy::kWindow.count()))},
          {},
          {}};
}

}  // namespace vigilo
