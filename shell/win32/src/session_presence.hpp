#pragma once

// Whether the person is at this session, as Windows tells a window registered with
// WTSRegisterSessionNotification: away while the session is locked, or while it is disconnected
// (a remote session closed without logging off, or another user's session on the console). Main
// thread only.

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

#include "zarn/app.hpp"
#include "zarn/result.hpp"

namespace zarn {

class SessionPresence {
 public:
  // changed hears each change of presence, never the same value twice in a row.
  static Result<std::unique_ptr<SessionPresence>> create(std::function<void(Presence)> changed);
  ~SessionPresence();
  SessionPresence(const SessionPresence&) = delete;
  SessionPresence& operator=(const SessionPresence&) = delete;

 private:
  explicit SessionPresence(std::function<void(Presence)> changed) : m_changed(std::move(changed)) {}
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  void try_register();
  void session_changed(WPARAM change);

  std::function<void(Presence)> m_changed;
  HWND m_window = nullptr;
  bool m_registered = false;
  bool m_locked = false;
  bool m_disconnected = false;
  Presence m_presence = Presence::Here;
};

}  // namespace zarn
