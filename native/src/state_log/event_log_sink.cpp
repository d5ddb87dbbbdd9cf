// The Windows Event Log: the event source "Corlith Tessaly" that the installer registers, with the
// message table compiled into the client and the supervisor (native/windows/messages.mc), so Event
// Viewer shows each event's text and an administrator can filter and forward by event ID. Where the
// source was never registered (the program run without its installer), Windows still records the
// event, with a note that its description is missing; where the log cannot be opened at all, the
// event is dropped without a word.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "state_log.hpp"

namespace vigilo {

namespace {

WORD event_type(StateSeverity severity) {
  switch (severity) {
    case StateSeverity::Error: return EVENTLOG_ERROR_TYPE;
    case StateSeverity::Warning: return EVENTLOG_WARNING_TYPE;
    case StateSeverity::Notice: break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

}  // namespace

void write_state_event(const StateEvent& event) noexcept {
  try {
    const std::wstring source = widen(kEventSource);
    HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
    if (!log) return;
    std::vector<std::wstring> inserts;
    inserts.reserve(event.inserts.size());
    for (const std::string& insert : event.inserts) inserts.push_back(widen(insert));
    std::vector<LPCWSTR> strings;
    for (const std::wstring& insert : inserts) strings.push_back(insert.c_str());
    const StateEventInfo& info = state_event_info(event.kind);
    (void)ReportEventW(log, event_type(info.severity), 0, info.event_id, nullptr, static_cast<WORD>(strings.size()),
                       0, strings.empty() ? nullptr : strings.data(), nullptr);
    DeregisterEventSource(log);
  } catch (...) {
    // Out of memory for a few short strings: the log loses this event, the client goes on.
  }
}

}  // namespace vigilo
