#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace browser_host::webview2 {

enum class Repeat { Once, Always };

// A timer of the thread's message loop, independent of any window: the container window can be gone
// while the page still needs its recovery. Runs its callback from the loop of the thread that started
// it; a timer stopped or destroyed never fires again, even for a tick already queued.
class ThreadTimer {
 public:
  explicit ThreadTimer(std::function<void()> fire);
  ~ThreadTimer();
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  // Replaces any running schedule.
  void start(std::chrono::milliseconds delay, Repeat repeat);
  void stop();
  bool running() const { return m_id != 0; }

 private:
  static void CALLBACK tick(HWND, UINT, UINT_PTR id, DWORD) noexcept;

  std::function<void()> m_fire;
  UINT_PTR m_id = 0;
  Repeat m_repeat = Repeat::Once;
};

}  // namespace browser_host::webview2
