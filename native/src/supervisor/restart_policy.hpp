#pragma once

// Decides what the supervisor does when the client process ends: nothing more when it ended the way
// a person or the session meant it to (Quit, logout, a second copy handing over, a fatal start-up
// failure that a restart would only repeat), otherwise start it again after a back-off, and give up
// when it keeps dying, so a broken install never restarts forever. Portable and clock-free: the
// platform part reports each start and end with the time.

#include <chrono>
#include <deque>

namespace vigilo {

using SupervisorClock = std::chrono::steady_clock;

// How the client ended, as the platform reports it. A clean signal is one the client treats as a
// request to stop (SIGTERM, SIGINT, SIGHUP): it dies of one only when the signal came before its
// handlers were in place, which is still the session asking it to end. Windows has exit codes only.
enum class EndKind { Exited, CleanSignal, OtherSignal };

struct ClientEnd {
  EndKind kind = EndKind::Exited;
  int value = 0;  // the exit status, or the signal number
};

enum class Next { Finish, Restart, GiveUp };

struct Decision {
  Next next = Next::Finish;
  // The supervisor's own exit status, for Finish and GiveUp.
  int status = 0;
  // How long to wait before starting the client again, for Restart.
  std::chrono::milliseconds delay{0};

  bool operator==(const Decision&) const = default;
};

class RestartPolicy {
 public:
  // The statuses the client ends with on purpose: Quit, logout and handover end with 0, and a fatal
  // start-up failure (no display, no browser runtime, a bad alert-server setting) with 1. Every other
  // start-up failure may pass, and ends with zarn::kMayPassExitStatus, which is restarted as any
  // other status is.
  static constexpr int kQuitStatus = 0;
  static constexpr int kFatalStartStatus = 1;
  // The supervisor's own status for a client it could not start: what a shell reports for a command
  // it cannot run.
  static constexpr int kStartFailedStatus = 127;
  static constexpr int kMaxEndsInWindow = 5;
  static constexpr std::chrono::minutes kWindow{10};
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kMaxDelay{60000};

  // A client was started.
  void started(SupervisorClock::time_point now);
  // The session asked the supervisor to stop (the signal was passed on to the client): whatever the
  // client's end, it is not restarted.
  void stop_requested() { m_stopping = true; }
  Decision ended(ClientEnd end, SupervisorClock::time_point now);

 private:
  std::chrono::milliseconds next_delay() const;

  bool m_stopping = false;
  SupervisorClock::time_point m_started{};
  // Abnormal ends within the last kWindow, oldest first.
  std::deque<SupervisorClock::time_point> m_recent;
  // Abnormal ends in a row, counting from the last client that ran for a whole kWindow.
  unsigned m_in_a_row = 0;
};

// The shell's convention for a process killed by a signal, as the supervisor's own status.
constexpr int signal_status(int signal_number) { return 128 + signal_number; }

}  // namespace vigilo
