// The systemd journal's native protocol, through libsystemd's sd_journal_sendv. The library is looked
// up when the first event is written, so the supervisor does not load it while it only waits; where
// it is missing, or no journal runs (the send then fails), the event is dropped without a word.

#include <dlfcn.h>
#include <sys/uio.h>

#include <mutex>
#include <string>
#include <vector>

#include "state_log.hpp"

namespace vigilo {

namespace {

using SendV = int (*)(const struct iovec* fields, int count);

SendV journal_sendv() {
  static std::once_flag once;
  static SendV send = nullptr;
  std::call_once(once, [] {
    // Kept loaded: later events need it again, and the library is not made to be unloaded.
    if (void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL)) {
      send = reinterpret_cast<SendV>(dlsym(library, "sd_journal_sendv"));
    }
  });
  return send;
}

const char* priority(StateSeverity severity) {
  switch (severity) {
    case StateSeverity::Error: return "3";
    case StateSeverity::Warning: return "4";
    case StateSeverity::Notice: break;
  }
  return "5";
}

}  // namespace

void write_state_event(const StateEvent& event) noexcept {
  try {
    const SendV send = journal_sendv();
    if (!send) return;
    const StateEventInfo& info = state_event_info(event.kind);
    std::vector<std::string> fields = {
        "MESSAGE=" + state_event_message(event),
        std::string("PRIORITY=") + priority(info.severity),
        "MESSAGE_ID=" + std::string(info.message_id),
        "SYSLOG_IDENTIFIER=" + std::string(kJournalIdentifier),
    };
    if (event.kind == StateEventKind::AlertReceived) fields.push_back("ALERT_NAME=" + event.alert_name);
    if (!event.alert_server.empty()) fields.push_back("ALERT_SERVER=" + event.alert_server);
    std::vector<iovec> vector;
    vector.reserve(fields.size());
    for (std::string& field : fields) vector.push_back({field.data(), field.size()});
    (void)send(vector.data(), static_cast<int>(vector.size()));
  } catch (...) {
    // Out of memory for a few short strings: the log loses this event, the client goes on.
  }
}

}  // namespace vigilo
