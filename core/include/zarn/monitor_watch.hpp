#pragma once

// Knows whether the page monitor in the watched frame keeps polling, which is what watching means:
// a frame sent to another site or a sign-in page, an empty document, a closed browser, a script that
// died or stopped its timers all look fine from across the room and all stop the polls. So the
// host asks the top document after every poll period which monitors polled since it last asked,
// feeds the polls of watched frames here, and carries out the restore this decides: at once where
// nobody can be using the page (an empty document, a closed browser; with a back-off if it keeps
// happening), after a quiet minute where a person may be (someone signing in is never cut off).
// Portable and clock-free: every event carries the time, and the host keeps one timer set to
// next_deadline().

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/page_recovery.hpp"

namespace zarn {

// What the host's probe found in the top document: the monitors that completed a poll since the
// last probe, each as its document's origin (as the engine tells it, never as the page says) and
// path; how many frames the top document holds; whether a password field is shown where the probe
// can see it.
struct MonitorProbeAnswer {
  std::vector<std::string> polled;  // origin + path of each polling document
  int frames = 0;
  bool sign_in = false;
};

// The script the host runs in the top document; its result is the answer's JSON. It keeps what it
// hears between runs in the world it runs in.
std::string monitor_probe_script();

// Reads the probe's result; nothing for anything else. The result comes from a page: it is bounded
// and its texts are only ever compared, never shown.
std::optional<MonitorProbeAnswer> read_monitor_probe(std::string_view json);

// Why the page is not watched, in plain words, for a state MonitorWatch reports; empty for Connected.
std::string describe_absence(Connection connection);

// What the top level holds, as the host last saw it.
enum class TopDocument { Page, Empty, Closed };

class MonitorWatch {
 public:
  // Five poll periods: a busy page may delay a poll or two, never five.
  static constexpr std::chrono::seconds kSilenceLimit{10};
  // As for a top level taken away (TopLevelWatch::kPatience).
  static constexpr std::chrono::seconds kQuietPatience{60};

  // Counting from now, as for a page that just started to load.
  explicit MonitorWatch(RecoveryClock::time_point now);

  // The monitor of a watched frame completed a poll.
  void polled(RecoveryClock::time_point now);
  // What the top level holds and whether it shows a sign-in form.
  void top_document(TopDocument document, bool sign_in, RecoveryClock::time_point now);
  void user_input(RecoveryClock::time_point now);
  // The host loaded the start address (or created the browser again): the fresh page gets the whole
  // limit to start polling. A restore counts towards the back-off until a poll comes.
  void restarted(RecoveryClock::time_point now, bool restore);

  // Connected while polls come (or the limit has not run out yet); otherwise why not, in the terms
  // the tray speaks.
  Connection state(RecoveryClock::time_point now) const;
  // When the page should be restored: nothing while watching.
  std::optional<RecoveryClock::time_point> restore_due(RecoveryClock::time_point now) const;
  // When state() or restore_due() may next change.
  std::optional<RecoveryClock::time_point> next_deadline(RecoveryClock::time_point now) const;

  // The line for standard error when the page is restored; it names no address.
  std::string restore_line(RecoveryClock::time_point now) const;

 private:
  RecoveryClock::time_point silent_since() const;
  Connection absence() const;

  RecoveryClock::time_point m_last_poll;
  RecoveryClock::time_point m_started;  // the last fresh start of the page
  RecoveryClock::time_point m_last_input{};
  TopDocument m_top = TopDocument::Page;
  RecoveryClock::time_point m_closed_at{};
  bool m_sign_in = false;
  unsigned m_restores = 0;  // restores since the last poll
  Connection m_restored_from = Connection::OtherPage;
  RecoveryClock::time_point m_last_restore{};
};

}  // namespace zarn
