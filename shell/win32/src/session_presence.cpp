#include "session_presence.hpp"

#include <wtsapi32.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "window_impl.hpp"
#include "text.hpp"

namespace zarn {

namespace {

constexpr wchar_t kPresenceWindowClass[] = L"ZarnPresenceWindow";
// "If this function is called before the dependent services of Terminal Services have started, an
// RPC_S_INVALID_BINDING error code may be returned": as at logon, when the program starts. It is
// asked again this often until it takes.
constexpr UINT_PTR kRegisterAgainTimer = 1;
constexpr UINT kRegisterAgainMs = 5000;

}  // namespace

Result<std::unique_ptr<SessionPresence>> SessionPresence::create(std::function<void(Presence)> changed) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &SessionPresence::window_proc;
  window_class.hInstance = module_instance();
  window_class.lpszClassName = kPresenceWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return make_error("cannot register the presence window class: " + system_error_text(GetLastError()));
  }
  std::unique_ptr<SessionPresence> presence(new SessionPresence(std::move(changed)));
  // A hidden top-level window of its own: the session's messages go to the window registered for them.
  presence->m_window = CreateWindowExW(WS_EX_TOOLWINDOW, kPresenceWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                       nullptr, module_instance(), presence.get());
  if (!presence->m_window) {
    return make_error("cannot create the presence window: " + system_error_text(GetLastError()));
  }
  presence->try_register();
  return presence;
}

SessionPresence::~SessionPresence() {
  if (!m_window) return;
  // "When a window no longer requires these notifications, it must call WTSUnRegisterSessionNotification
  // before being destroyed."
  if (m_registered) WTSUnRegisterSessionNotification(m_window);
  SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
  DestroyWindow(m_window);
}

void SessionPresence::try_register() {
  m_registered = WTSRegisterSessionNotification(m_window, NOTIFY_FOR_THIS_SESSION) != FALSE;
  if (m_registered) {
    KillTimer(m_window, kRegisterAgainTimer);
    return;
  }
  const DWORD error = GetLastError();
  std::fprintf(stderr, "session changes are not heard yet (%s): asking again in %u s\n",
               system_error_text(error).c_str(), kRegisterAgainMs / 1000);
  std::fflush(stderr);
  SetTimer(m_window, kRegisterAgainTimer, kRegisterAgainMs, nullptr);
}

void SessionPresence::session_changed(WPARAM change) {
  switch (change) {
    case WTS_SESSION_LOCK: m_locked = true; break;
    case WTS_SESSION_UNLOCK: m_locked = false; break;
    case WTS_CONSOLE_DISCONNECT:
    case WTS_REMOTE_DISCONNECT: m_disconnected = true; break;
    case WTS_CONSOLE_CONNECT:
    case WTS_REMOTE_CONNECT: m_disconnected = false; break;
    default: return;
  }
  const Presence presence = m_locked || m_disconnected ? Presence::Away : Presence::Here;
  if (presence == m_presence) return;
  m_presence = presence;
  m_changed(presence);
}

LRESULT CALLBACK SessionPresence::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<SessionPresence*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) {
    try {
      if (message == WM_WTSSESSION_CHANGE) {
        self->session_changed(wparam);
        return 0;
      }
      if (message == WM_TIMER && wparam == kRegisterAgainTimer) {
        if (!self->m_registered) self->try_register();
        return 0;
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the session's presence failed: %s\n", error.what());
      return 0;
    } catch (...) {
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace zarn
