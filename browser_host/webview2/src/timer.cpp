#include "timer.hpp"

#include <algorithm>
#include <unordered_map>

namespace browser_host::webview2 {

namespace {

// Ticks arrive with nothing but the timer's number, so the live timers are looked up by it; a tick
// whose timer has gone finds nothing.
std::unordered_map<UINT_PTR, ThreadTimer*>& live_timers() {
  thread_local std::unordered_map<UINT_PTR, ThreadTimer*> timers;
  return timers;
}

}  // namespace

ThreadTimer::ThreadTimer(std::function<void()> fire) : m_fire(std::move(fire)) {}

ThreadTimer::~ThreadTimer() { stop(); }

void ThreadTimer::start(std::chrono::milliseconds delay, Repeat repeat) {
  stop();
  const auto ms = static_cast<UINT>(std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  m_repeat = repeat;
  m_id = SetTimer(nullptr, 0, ms, &ThreadTimer::tick);
  if (m_id != 0) live_timers()[m_id] = this;
}

void ThreadTimer::stop() {
  if (m_id == 0) return;
  KillTimer(nullptr, m_id);
  live_timers().erase(m_id);
  m_id = 0;
}

void CALLBACK ThreadTimer::tick(HWND, UINT, UINT_PTR id, DWORD) noexcept {
  const auto found = live_timers().find(id);
  if (found == live_timers().end()) {
    KillTimer(nullptr, id);
    return;
  }
  ThreadTimer* timer = found->second;
  if (timer->m_repeat == Repeat::Once) timer->stop();
  try {
    // The callback may destroy the timer: nothing of it is touched after this.
    auto fire = timer->m_fire;
    if (fire) fire();
  } catch (...) {
    // No exception crosses into the system's message dispatch; the next tick tries again.
  }
}

}  // namespace browser_host::webview2
