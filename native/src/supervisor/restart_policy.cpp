#include "restart_policy.hpp"

#include <algorithm>
#include <cstdint>

namespace vigilo {

namespace {

bool is_deliberate(const ClientEnd& end) {
  switch (end.kind) {
    case EndKind::Exited:
      return end.value == RestartPolicy::kQuitStatus || end.value == RestartPolicy::kFatalStartStatus;
    case EndKind::CleanSignal:
      return true;
    case EndKind::OtherSignal:
      return false;
  }
  return false;
}

int status_of(const ClientEnd& end) {
  switch (end.kind) {
    case EndKind::Exited:
      return end.value;
    // A stop the session asked for ends the supervisor as cleanly as it ends a handled one.
    case EndKind::CleanSignal:
      return 0;
    case EndKind::OtherSignal:
      return signal_status(end.value);
  }
  return 0;
}

}  // namespace

void RestartPolicy::started(SupervisorClock::time_point now) { m_started = now; }

Decision RestartPolicy::ended(ClientEnd end, SupervisorClock::time_point now) {
  if (m_stopping || is_deliberate(end)) return {Next::Finish, status_of(end), {}};

  // A client that ran for a whole window was healthy: its crash starts the back-off afresh.
  if (now - m_started >= kWindow) m_in_a_row = 0;
  ++m_in_a_row;
  while (!m_recent.empty() && now - m_recent.front() >= kWindow) m_recent.pop_front();
  m_recent.push_back(now);
  if (m_recent.size() >= static_cast<std::size_t>(kMaxEndsInWindow)) return {Next::GiveUp, status_of(end), {}};
  return {Next::Restart, 0, next_delay()};
}

std::chrono::milliseconds RestartPolicy::next_delay() const {
  // 1, 2, 4, 8 ... seconds; the shift is bounded before it could overflow.
  const unsigned doublings = std::min(m_in_a_row - 1, 16u);
  const std::chrono::milliseconds delay = kFirstDelay * (std::int64_t{1} << doublings);
  return std::min(delay, kMaxDelay);
}

}  // namespace vigilo
