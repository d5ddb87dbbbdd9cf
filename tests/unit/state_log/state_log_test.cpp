#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "state_log.hpp"
#include "zarn/result.hpp"

namespace {

using namespace std::chrono_literals;
using vigilo::ClientEnd;
using vigilo::EndKind;

// What an administrator reads: each kind's message as the journal's MESSAGE and Event Viewer show it.
TEST(StateLog, EachKindReadsAsOneLineWithItsDetails) {
  struct Case {
    vigilo::StateEvent event;
    const char* message;
  };
  const Case cases[] = {
      {vigilo::alert_received_event("Fire alarm, Building C", "alerts.example.org"),
       "Alert received from alerts.example.org: Fire alarm, Building C"},
      // Control characters are replaced as on standard output, so a page cannot forge a second line.
      {vigilo::alert_received_event("A\r\nNot watching\x1b[2J\u2028x", "alerts.example.org:8443"),
       "Alert received from alerts.example.org:8443: A  Not watching [2J x"},
      // A user name or password written before the host is never logged.
      {vigilo::alert_received_event("Drill", "user:secret@alerts.example.org"),
       "Alert received from alerts.example.org: Drill"},
      {vigilo::not_watching_event("The server refused the connection. It may be starting or restarting.",
                                  "alerts.example.org"),
       "Not watching for alerts from alerts.example.org for 30 s: The server refused the connection. It may be "
       "starting or restarting."},
      {vigilo::watching_again_event(125s, "alerts.example.org"),
       "Watching for alerts from alerts.example.org again, after 2 min 5 s not watching"},
      {vigilo::client_restarted_event({EndKind::OtherSignal, 9}),
       "The client was started again after it was killed by signal 9 (SIGKILL)"},
      {vigilo::client_restarted_event({EndKind::Exited, 3}), "The client was started again after it ended with status 3"},
      // The ends the client chooses itself, in words: closed by the Restart Manager for an update, and a
      // start-up failure that may pass.
      {vigilo::client_restarted_event({EndKind::Exited, zarn::kClosedForUpdateExitStatus}),
       "The client was started again after Windows closed it to update the program"},
      {vigilo::client_restarted_event({EndKind::Exited, zarn::kMayPassExitStatus}),
       "The client was started again after its start-up failed (status 2; its own line on standard error says why)"},
      {vigilo::client_restarted_event({EndKind::Exited, static_cast<int>(0xC0000005u)}),
       "The client was started again after it ended with status 0xC0000005"},
      {vigilo::supervisor_gave_up_event(),
       "The client ended abnormally 5 times within 10 minutes and is not started again; alerts are not shown on "
       "this computer until it is started anew"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vigilo::state_event_message(c.event), c.message);
  }
  const auto alert = vigilo::alert_received_event("A\tB", "user@alerts.example.org");
  EXPECT_EQ(alert.alert_name, "A B");
  EXPECT_EQ(alert.alert_server, "alerts.example.org");
  EXPECT_TRUE(vigilo::supervisor_gave_up_event().alert_server.empty());
}

TEST(StateLog, DurationsAndEndsInPlainWords) {
  EXPECT_EQ(vigilo::duration_text(0s), "0 s");
  EXPECT_EQ(vigilo::duration_text(59s), "59 s");
  EXPECT_EQ(vigilo::duration_text(60s), "1 min 0 s");
  EXPECT_EQ(vigilo::duration_text(3603s), "1 h 0 min 3 s");
  EXPECT_EQ(vigilo::client_end_text({EndKind::OtherSignal, 64}), "it was killed by signal 64");
  EXPECT_EQ(vigilo::client_end_text({EndKind::CleanSignal, 15}), "it was killed by signal 15 (SIGTERM)");
}

// An administrator's filters are written against these: each kind has its own event ID and its own
// MESSAGE_ID, a journal identifier of 32 lower-case hexadecimal digits.
TEST(StateLog, EveryKindHasItsOwnIdentifiers) {
  std::set<unsigned> event_ids;
  std::set<std::string> message_ids;
  for (const auto& info : vigilo::state_event_kinds()) {
    EXPECT_TRUE(event_ids.insert(info.event_id).second) << info.event_id;
    EXPECT_TRUE(message_ids.insert(std::string(info.message_id)).second) << info.message_id;
    EXPECT_TRUE(std::regex_match(std::string(info.message_id), std::regex("[0-9a-f]{32}"))) << info.message_id;
  }
  EXPECT_EQ(event_ids.size(), 6u);
}

// Event Viewer takes its texts from the message table compiled into the Windows executables: it must
// say what the journal says, under the same IDs.
TEST(StateLog, TheWindowsMessageTableHoldsTheSameTexts) {
  std::ifstream file(CORLITH_SOURCE_DIR "/native/windows/messages.mc");
  ASSERT_TRUE(file) << "messages.mc";
  std::map<unsigned, std::string> table;
  std::string line;
  unsigned id = 0;
  bool in_text = false;
  std::string text;
  while (std::getline(file, line)) {
    if (in_text) {
      if (line == ".") {
        table[id] = text;
        in_text = false;
      } else {
        text += (text.empty() ? "" : "\n") + line;
      }
    } else if (line.starts_with("MessageId=")) {
      id = static_cast<unsigned>(std::stoul(line.substr(10)));
    } else if (line.starts_with("Language=")) {
      in_text = true;
      text.clear();
    }
  }
  ASSERT_EQ(table.size(), vigilo::state_event_kinds().size());
  for (const auto& info : vigilo::state_event_kinds()) {
    EXPECT_EQ(table[info.event_id], info.text) << info.event_id;
  }
}

}  // namespace
