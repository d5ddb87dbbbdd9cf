// The Win32 message loop under the shared application core. Work from other threads reaches the main
// thread as a registered message to a hidden message-only window, one message per batch, so it runs
// in posting order between the loop's other messages, nested loops (menus, dialogs) included.

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>

#include "window_impl.hpp"
#include "session_presence.hpp"
#include "text.hpp"

namespace zarn {
namespace {

constexpr wchar_t kTaskWindowClass[] = L"ZarnTaskWindow";
constexpr wchar_t kSessionWindowClass[] = L"ZarnSessionWindow";

class Win32Toolkit final : public backend::Toolkit {
 public:
  Win32Toolkit() : m_main_thread(GetCurrentThreadId()) {}
  ~Win32Toolkit() override {
    if (HWND window = m_task_window.exchange(nullptr)) DestroyWindow(window);
    if (HWND window = std::exchange(m_session_window, nullptr)) DestroyWindow(window);
  }
  Win32Toolkit(const Win32Toolkit&) = delete;
  Win32Toolkit& operator=(const Win32Toolkit&) = delete;

  Result<void> start(backend::AppCore& core) override {
    m_core = &core;
    // The browser host, the task dialogs and the shell's own calls all expect a single-threaded
    // apartment on the main thread; a thread already initialised goes on as it is. Only now: COM
    // makes a hidden window of its own, and a launch that handed over has made none.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (auto opened = open_task_window(); !opened) return opened;
    watch_presence(core);
    return open_session_window();
  }

  bool is_main_thread() const override { return GetCurrentThreadId() == m_main_thread; }

  Result<void> wake(std::weak_ptr<backend::AppCore>) override {
    HWND window = m_task_window.load();
    if (!window) return make_error("the event loop is not running");
    if (!PostMessageW(window, m_task_message, 0, 0)) {
      return make_error("the event loop cannot be reached: " + system_error_text(GetLastError()));
    }
    return {};
  }

  Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    HWND window = m_task_window.load();
    if (!window) return make_error("the event loop is not running");
    const UINT_PTR id = m_next_timer++;
    const auto milliseconds = std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    if (!SetTimer(window, id, static_cast<UINT>(milliseconds), nullptr)) {
      return make_error("cannot set a timer: " + system_error_text(GetLastError()));
    }
    m_timers.emplace(id, std::move(task));
    return {};
  }

  Result<int> run() override {
    while (!m_quit) {
      MSG message{};
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == -1) return make_error("the message loop failed: " + system_error_text(GetLastError()));
      // A quit message nobody asked for through exit() still ends the loop, with its own code.
      if (got == 0) return static_cast<int>(message.wParam);
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return 0;
  }

  void quit(int code) override {
    m_quit = true;
    PostQuitMessage(code);
  }

  void shut_down() override {
    m_presence.reset();
    if (HWND window = m_task_window.exchange(nullptr)) DestroyWindow(window);
    if (HWND window = std::exchange(m_session_window, nullptr)) DestroyWindow(window);
  }

  Result<void> check_accelerator(const std::string&) const override {
    // A popup menu of the notification area has no keyboard accelerators to bind one to.
    return make_error("accelerators are not supported");
  }

 private:
  // Without word of the session's lock the client still watches; only an alert that came while the
  // person was away is not brought back on their return.
  void watch_presence(backend::AppCore& core) {
    auto presence = SessionPresence::create([&core](Presence changed) { core.emit_presence(changed); });
    if (!presence) {
      std::fprintf(stderr, "session changes are not heard: %s\n", presence.error().message.c_str());
      std::fflush(stderr);
      return;
    }
    m_presence = std::move(presence.value());
  }

  // Creates the hidden window that receives posted work; until then work can only be run at once.
  Result<void> open_task_window() {
    m_task_message = RegisterWindowMessageW(L"Zarn::MainThreadTask");
    if (!m_task_message) return make_error("cannot register the task message: " + system_error_text(GetLastError()));
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32Toolkit::task_window_proc;
    window_class.hInstance = module_instance();
    window_class.lpszClassName = kTaskWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return make_error("cannot register the task window class: " + system_error_text(GetLastError()));
    }
    HWND window =
        CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module_instance(), this);
    if (!window) return make_error("cannot create the task window: " + system_error_text(GetLastError()));
    m_task_window = window;
    return {};
  }

  // The end of the session reaches top-level windows only, hidden ones too, never a message-only
  // window. Once it is certain, the process may be ended at any moment after this message returns, so
  // everything is cleaned up here and the program ends with 0, the status of a wanted end, which its
  // supervisor does not answer with a restart. The Restart Manager closes a program the same way.
  Result<void> open_session_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32Toolkit::session_window_proc;
    window_class.hInstance = module_instance();
    window_class.lpszClassName = kSessionWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return make_error("cannot register the session window class: " + system_error_text(GetLastError()));
    }
    m_session_window = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                       nullptr, module_instance(), this);
    if (!m_session_window) return make_error("cannot create the session window: " + system_error_text(GetLastError()));
    return {};
  }

  static LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Toolkit*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION && wparam && self && self->m_core) {
      // ENDSESSION_CLOSEAPP: the Restart Manager closes the program so an installer can replace its
      // files (an upgrade pushed while the user works), and the session goes on. Ending with 0 there
      // would end watching for the day: that end gets a status of its own, which the supervisor
      // answers by starting the client again (unless it is being closed too, when the Restart Manager
      // starts the supervisor again after the installation).
      const bool for_update = (static_cast<DWORD>(lparam) & ENDSESSION_CLOSEAPP) != 0;
      std::fputs(for_update ? "Windows is closing the program to update it: quitting\n" : "the session is ending: quitting\n",
                 stderr);
      std::fflush(stderr);
      self->m_core->request_exit(0);
      try {
        self->m_core->cleanup();
      } catch (...) {
        // Ending is all that is left to do.
      }
      std::fflush(stdout);
      std::fflush(stderr);
      ExitProcess(for_update ? kClosedForUpdateExitStatus : 0);
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK task_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Toolkit*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->m_task_message && message == self->m_task_message) {
      if (self->m_core) self->m_core->drain();
      return 0;
    }
    if (self && message == WM_TIMER) {
      KillTimer(window, wparam);
      auto timer = self->m_timers.extract(wparam);
      if (!timer.empty()) {
        try {
          timer.mapped()();
        } catch (const std::exception& error) {
          std::fprintf(stderr, "a timer task failed: %s\n", error.what());
        } catch (...) {
          std::fprintf(stderr, "a timer task failed\n");
        }
      }
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  DWORD m_main_thread = 0;
  backend::AppCore* m_core = nullptr;
  UINT m_task_message = 0;
  std::atomic<HWND> m_task_window{nullptr};
  HWND m_session_window = nullptr;
  std::unique_ptr<SessionPresence> m_presence;
  bool m_quit = false;
  // Main thread only: timer tasks by their timer's number on the task window.
  std::map<UINT_PTR, std::function<void()>> m_timers;
  UINT_PTR m_next_timer = 1;
};

}  // namespace

Result<int> Builder::run(Context context) && {
  // Sharp at every display scale and on every monitor: the windows are sized in device-independent
  // pixels and follow the monitor they are on, instead of being stretched as bitmaps. Before any
  // window exists, the single-instance add-on's included; a process already set keeps its setting.
  (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // Worked out once, while the loop is created; creating a browser consults the answer.
  (void)browser_host::runtime_available();
  return backend::run_app(std::move(*m_impl), std::move(context), std::make_unique<Win32Toolkit>());
}

}  // namespace zarn
