#pragma once

// The Win32 backend's side of the application and window handles. Internal to shell/win32: the tray,
// menus and single-instance add-on build on it.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_host/webview2.hpp"
#include "zarn/app.hpp"

namespace zarn {

struct App::Impl {
  // Call on the main thread: the creating thread becomes the main thread.
  static std::shared_ptr<Impl> create(Context context);
  explicit Impl(Context context);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Any thread.
  bool is_main_thread() const;
  // Runs task on the main thread: at once when called there, else queued and run in posting order.
  // Fails once the run loop has ended or cannot be reached.
  Result<void> post(std::function<void()> task);
  // Like post, but always queued, also from the main thread.
  Result<void> defer(std::function<void()> task);
  // Main thread: runs task there once delay has passed.
  Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> task);
  std::optional<Window> find_window(std::string_view label) const;
  // Keeps resource alive until clean-up, where resources go in reverse order of adoption (after the
  // windows), e.g. so the tray icon leaves the notification area before the process ends.
  void adopt(std::shared_ptr<void> resource);
  // Main thread. A tray icon's way of saying whether the notification area shows it right now.
  void add_tray_probe(std::function<bool()> shown) { m_tray_probes.push_back(std::move(shown)); }
  bool tray_shown() const {
    for (const auto& shown : m_tray_probes) {
      if (shown()) return true;
    }
    return false;
  }
  const Context& context() const { return m_context; }
  App make_app();
  HINSTANCE instance() const { return m_instance; }

  // Main thread only.
  // Creates the hidden window that receives posted work; until then work can only be run at once.
  Result<void> open_task_window();
  void add_window(std::shared_ptr<Window::Impl> window);
  void remove_window(const Window::Impl* window);
  void emit_window_event(Window::Impl& window, WindowEvent& event);
  void dispatch_command(InvokeMessage message, InvokeResolver resolver);
  // Runs the message loop until exit is requested; yields the requested code, or an error when the
  // loop fails.
  Result<int> run_loop();
  void request_exit(int code);
  // Destroys every window, then releases adopted resources in reverse order. Idempotent.
  void cleanup();

  CommandHandler invoke_handler;
  WindowEventHandler window_event_handler;

 private:
  Result<void> enqueue(std::function<void()> task);
  void drain();
  static LRESULT CALLBACK task_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  Context m_context;
  std::weak_ptr<Impl> m_self;
  DWORD m_main_thread = 0;
  HINSTANCE m_instance = nullptr;
  UINT m_task_message = 0;
  int m_exit_code = 0;
  bool m_exit_requested = false;
  bool m_cleaned_up = false;
  std::vector<std::function<bool()>> m_tray_probes;  // main thread only
  // Main thread only: timer tasks by their timer's number on the task window.
  std::map<UINT_PTR, std::function<void()>> m_timers;
  UINT_PTR m_next_timer = 1;

  mutable std::mutex m_mutex;  // guards the fields below
  HWND m_task_window = nullptr;
  std::deque<std::function<void()>> m_queue;
  bool m_drain_scheduled = false;
  bool m_loop_ended = false;
  std::vector<std::shared_ptr<Window::Impl>> m_windows;
  std::vector<std::shared_ptr<void>> m_resources;
};

struct Window::Impl : std::enable_shared_from_this<Window::Impl> {
  Impl(std::string window_label, std::weak_ptr<App::Impl> owner)
      : label(std::move(window_label)), app(std::move(owner)) {}
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // On the main thread: op at once. Elsewhere: posted to the main loop. Fails when the window or the
  // loop has gone.
  Result<void> run(std::function<Result<void>(Impl&)> op);
  // Main thread: takes the browser and the window down.
  void destroy();

  const std::string label;
  const std::weak_ptr<App::Impl> app;
  std::atomic<bool> alive{true};
  // Main thread only.
  HWND hwnd = nullptr;
  // The window's own icon, made from the application's default window icon; owned here.
  HICON icon = nullptr;
  std::unique_ptr<browser_host::Browser> browser;
  NavigationHook navigation;
};

}  // namespace zarn
