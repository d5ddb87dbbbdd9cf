#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "restart_policy.hpp"
#include "zarn/result.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using vigilo::ClientEnd;
using vigilo::Decision;
using vigilo::EndKind;
using vigilo::Next;
using vigilo::RestartPolicy;

constexpr ClientEnd exited(int status) { return {EndKind::Exited, status}; }
constexpr ClientEnd killed(int signal_number) { return {EndKind::OtherSignal, signal_number}; }
constexpr ClientEnd stopped(int signal_number) { return {EndKind::CleanSignal, signal_number}; }

Decision restart(milliseconds delay) { return {Next::Restart, 0, delay}; }
Decision finish(int status) { return {Next::Finish, status, {}}; }
Decision give_up(int status) { return {Next::GiveUp, status, {}}; }

TEST(RestartPolicy, TellsAnAbnormalEndFromADeliberateOne) {
  struct Case {
    const char* what;
    ClientEnd end;
    Decision expected;
  };
  // SIGABRT and SIGKILL by number: Windows has neither, and these are the POSIX numbers.
  const Case cases[] = {
      {"Quit, logout or handover", exited(0), finish(0)},
      {"fatal start-up failure", exited(1), finish(1)},
      {"killed by SIGTERM before its handler was in place", stopped(SIGTERM), finish(0)},
      {"killed by SIGINT before its handler was in place", stopped(SIGINT), finish(0)},
      {"a start-up failure that may pass (a desktop heap exhausted for a moment)", exited(zarn::kMayPassExitStatus),
       restart(1s)},
      {"another exit status", exited(3), restart(1s)},
      {"a negative status", exited(-1), restart(1s)},
      {"a Windows access violation", exited(static_cast<int>(0xC0000005u)), restart(1s)},
      {"SIGKILL (the out-of-memory killer)", killed(9), restart(1s)},
      {"SIGABRT", killed(6), restart(1s)},
      {"SIGSEGV", killed(SIGSEGV), restart(1s)},
  };
  for (const Case& c : cases) {
    RestartPolicy policy;
    const auto t0 = vigilo::SupervisorClock::time_point{} + 1h;
    policy.started(t0);
    EXPECT_EQ(policy.ended(c.end, t0 + 5s), c.expected) << c.what;
  }
}

TEST(RestartPolicy, NothingRestartsOnceTheSessionAskedToStop) {
  struct Case {
    ClientEnd end;
    Decision expected;
  };
  for (const Case& c : {Case{exited(0), finish(0)}, Case{stopped(SIGTERM), finish(0)}, Case{exited(3), finish(3)},
                        Case{killed(9), finish(137)}, Case{killed(6), finish(134)}}) {
    RestartPolicy policy;
    policy.started({});
    policy.stop_requested();
    EXPECT_EQ(policy.ended(c.end, vigilo::SupervisorClock::time_point{} + 1s), c.expected) << c.end.value;
  }
}

// Starts a client at each end time plus the delay decided, as the supervisor does, and lets each run
// for the given time before it ends with end.
std::vector<Decision> run(RestartPolicy& policy, ClientEnd end, std::vector<milliseconds> runs) {
  std::vector<Decision> decisions;
  auto now = vigilo::SupervisorClock::time_point{} + 24h;
  for (milliseconds ran : runs) {
    policy.started(now);
    now += ran;
    decisions.push_back(policy.ended(end, now));
    if (decisions.back().next != Next::Restart) break;
    now += decisions.back().delay;
  }
  return decisions;
}

TEST(RestartPolicy, BacksOffAndGivesUpAfterFiveAbnormalEndsWithinTenMinutes) {
  RestartPolicy policy;
  EXPECT_EQ(run(policy, killed(9), {2s, 2s, 2s, 2s, 2s, 2s}),
            (std::vector<Decision>{restart(1s), restart(2s), restart(4s), restart(8s), give_up(137)}));

  // Spread out over nearly ten minutes it still gives up at the fifth.
  RestartPolicy slow;
  EXPECT_EQ(run(slow, exited(3), {2min, 2min, 2min, 2min, 2min}),
            (std::vector<Decision>{restart(1s), restart(2s), restart(4s), restart(8s), give_up(3)}));
}

TEST(RestartPolicy, ACrashEveryFewMinutesBacksOffUpToAMinuteAndNeverGivesUp) {
  RestartPolicy policy;
  EXPECT_EQ(run(policy, killed(6), std::vector<milliseconds>(10, 3min)),
            (std::vector<Decision>{restart(1s), restart(2s), restart(4s), restart(8s), restart(16s),
                                   restart(32s), restart(60s), restart(60s), restart(60s), restart(60s)}));
}

TEST(RestartPolicy, AClientThatRanTenMinutesStartsTheBackOffAfresh) {
  RestartPolicy policy;
  EXPECT_EQ(run(policy, killed(9), {1s, 1s, 10min, 1s, 1s}),
            (std::vector<Decision>{restart(1s), restart(2s), restart(1s), restart(2s), restart(4s)}));
}

}  // namespace
