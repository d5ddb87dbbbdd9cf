#pragma once

// The GTK backend's side of the application and window handles. Internal to shell/gtk: the tray,
// menus and single-instance add-on build on it.

#include <gtk/gtk.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser_host/webkitgtk.hpp"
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
  // Runs task on the main thread: at once when called there (like g_main_context_invoke), else
  // queued and run in posting order. Fails once the run loop has ended.
  Result<void> post(std::function<void()> task);
  // Like post, but always queued, also from the main thread.
  Result<void> defer(std::function<void()> task);
  std::optional<Window> find_window(std::string_view label) const;
  // Keeps resource alive until clean-up, where resources go in reverse order of adoption (after the
  // windows), e.g. so a tray icon leaves the notification area before the process ends.
  void adopt(std::shared_ptr<void> resource);
  // Main thread. A tray icon's way of saying whether a notification area shows it right now.
  void add_tray_probe(std::function<bool()> shown) { m_tray_probes.push_back(std::move(shown)); }
  bool tray_shown() const {
    for (const auto& shown : m_tray_probes) {
      if (shown()) return true;
    }
    return false;
  }
  const Context& context() const { return m_context; }
  App make_app();

  // Main thread only.
  void add_window(std::shared_ptr<Window::Impl> window);
  void remove_window(const Window::Impl* window);
  void emit_window_event(Window::Impl& window, WindowEvent& event);
  void dispatch_command(InvokeMessage message, InvokeResolver resolver);
  // Runs the loop until exit is requested; yields the requested code.
  int run_loop();
  void request_exit(int code);
  // Destroys every window, then releases adopted resources in reverse order. Idempotent.
  void cleanup();

  CommandHandler invoke_handler;
  WindowEventHandler window_event_handler;

 private:
  Result<void> enqueue(std::function<void()> task);
  static gboolean drain(gpointer data);

  Context m_context;
  std::weak_ptr<Impl> m_self;
  std::thread::id m_main_thread;
  GMainLoop* m_loop = nullptr;
  int m_exit_code = 0;
  bool m_exit_requested = false;
  bool m_cleaned_up = false;
  std::vector<std::function<bool()>> m_tray_probes;

  mutable std::mutex m_mutex;  // guards the fields below
  std::deque<std::function<void()>> m_queue;
  bool m_drain_scheduled = false;
  bool m_loop_ended = false;
  std::vector<std::shared_ptr<Window::Impl>> m_windows;
  std::vector<std::shared_ptr<void>> m_resources;
};

struct Window::Impl : std::enable_shared_from_this<Window::Impl> {
  Impl(std::string window_label, std::weak_ptr<App::Impl> owner)
      : label(std::move(window_label)), app(std::move(owner)) {}
  ~Impl() = default;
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
  GtkWidget* window = nullptr;
  std::unique_ptr<browser_host::Browser> browser;
  NavigationHook navigation;
  // Set by unminimize until the window manager reports the window restored: the request is
  // asynchronous, and a focus request issued right after it must not see a stale "minimized".
  bool unminimize_pending = false;
  int last_width = 0;
  int last_height = 0;
  int last_x = 0;
  int last_y = 0;
};

// A new pixbuf holding a copy of the icon's pixels, or nullptr for an empty or inconsistent icon.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

}  // namespace zarn
