// The application and its message loop. Work from other threads reaches the main thread as a
// registered message to a hidden message-only window, one message per batch, so it runs in posting
// order between the loop's other messages, nested loops (menus, dialogs) included.

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app_impl.hpp"
#include "text.hpp"

namespace zarn {
namespace {

constexpr wchar_t kTaskWindowClass[] = L"ZarnTaskWindow";

void warn(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail);
  std::fflush(stderr);
}

}  // namespace

// ---- App::Impl ------------------------------------------------------------------------------

App::Impl::Impl(Context context)
    : m_context(std::move(context)), m_main_thread(GetCurrentThreadId()), m_instance(GetModuleHandleW(nullptr)) {}

App::Impl::~Impl() {
  if (m_task_window) DestroyWindow(m_task_window);
}

std::shared_ptr<App::Impl> App::Impl::create(Context context) {
  auto impl = std::make_shared<Impl>(std::move(context));
  impl->m_self = impl;
  return impl;
}

bool App::Impl::is_main_thread() const { return GetCurrentThreadId() == m_main_thread; }

App App::Impl::make_app() { return App(m_self.lock()); }

Result<void> App::Impl::open_task_window() {
  m_task_message = RegisterWindowMessageW(L"Zarn::MainThreadTask");
  if (!m_task_message) return make_error("cannot register the task message: " + system_error_text(GetLastError()));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &Impl::task_window_proc;
  window_class.hInstance = m_instance;
  window_class.lpszClassName = kTaskWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return make_error("cannot register the task window class: " + system_error_text(GetLastError()));
  }
  HWND window = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, m_instance, this);
  if (!window) return make_error("cannot create the task window: " + system_error_text(GetLastError()));
  std::lock_guard lock(m_mutex);
  m_task_window = window;
  return {};
}

LRESULT CALLBACK App::Impl::task_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && self->m_task_message && message == self->m_task_message) {
    self->drain();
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

Result<void> App::Impl::post(std::function<void()> task) {
  if (!is_main_thread()) return enqueue(std::move(task));
  {
    std::lock_guard lock(m_mutex);
    if (m_loop_ended) return make_error("the event loop has ended");
  }
  task();
  return {};
}

Result<void> App::Impl::defer(std::function<void()> task) { return enqueue(std::move(task)); }

Result<void> App::Impl::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (!is_main_thread()) return make_error("timers are set on the main thread");
  HWND window = nullptr;
  {
    std::lock_guard lock(m_mutex);
    window = m_task_window;
  }
  if (!window) return make_error("the event loop is not running");
  const UINT_PTR id = m_next_timer++;
  const auto milliseconds = std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  if (!SetTimer(window, id, static_cast<UINT>(milliseconds), nullptr)) {
    return make_error("cannot set a timer: " + system_error_text(GetLastError()));
  }
  m_timers.emplace(id, std::move(task));
  return {};
}

Result<void> App::Impl::enqueue(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_loop_ended) return make_error("the event loop has ended");
  if (!m_task_window) return make_error("the event loop is not running");
  m_queue.push_back(std::move(task));
  if (!m_drain_scheduled) {
    if (!PostMessageW(m_task_window, m_task_message, 0, 0)) {
      m_queue.pop_back();
      return make_error("the event loop cannot be reached: " + system_error_text(GetLastError()));
    }
    m_drain_scheduled = true;
  }
  return {};
}

void App::Impl::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(m_mutex);
    m_drain_scheduled = false;
    if (m_loop_ended) {
      m_queue.clear();
      return;
    }
    batch.swap(m_queue);
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& error) {
      warn("a main-thread task failed", error.what());
    } catch (...) {
      warn("a main-thread task failed", "unknown error");
    }
  }
}

std::optional<Window> App::Impl::find_window(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  for (const auto& window : m_windows) {
    if (window->label == label && window->alive) return Window(window);
  }
  return std::nullopt;
}

void App::Impl::adopt(std::shared_ptr<void> resource) {
  std::lock_guard lock(m_mutex);
  m_resources.push_back(std::move(resource));
}

void App::Impl::add_window(std::shared_ptr<Window::Impl> window) {
  std::lock_guard lock(m_mutex);
  m_windows.push_back(std::move(window));
}

void App::Impl::remove_window(const Window::Impl* window) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_windows, [window](const auto& candidate) { return candidate.get() == window; });
}

void App::Impl::emit_window_event(Window::Impl& window, WindowEvent& event) {
  if (!window_event_handler) return;
  try {
    Window handle(window.shared_from_this());
    window_event_handler(handle, event);
  } catch (const std::exception& error) {
    warn("the window event handler failed", error.what());
  } catch (...) {
    warn("the window event handler failed", "unknown error");
  }
}

void App::Impl::dispatch_command(InvokeMessage message, InvokeResolver resolver) {
  if (!invoke_handler) {
    resolver.reject("command " + message.command + " not found");
    return;
  }
  try {
    App handle(m_self.lock());
    invoke_handler(handle, std::move(message), resolver);
  } catch (const std::exception& error) {
    resolver.reject(error.what());
  } catch (...) {
    resolver.reject("the command handler failed");
  }
}

Result<int> App::Impl::run_loop() {
  Result<int> outcome = 0;
  while (!m_exit_requested) {
    MSG message{};
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) {
      outcome = make_error("the message loop failed: " + system_error_text(GetLastError()));
      break;
    }
    if (got == 0) {
      // A quit message nobody asked for through exit() still ends the loop, with its own code.
      if (!m_exit_requested) m_exit_code = static_cast<int>(message.wParam);
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    std::lock_guard lock(m_mutex);
    m_loop_ended = true;
    m_queue.clear();
  }
  if (!outcome) return outcome;
  return m_exit_code;
}

void App::Impl::request_exit(int code) {
  m_exit_code = code;
  m_exit_requested = true;
  PostQuitMessage(code);
}

void App::Impl::cleanup() {
  if (m_cleaned_up) return;
  m_cleaned_up = true;
  std::vector<std::shared_ptr<Window::Impl>> windows;
  {
    std::lock_guard lock(m_mutex);
    m_loop_ended = true;
    m_queue.clear();
    windows = m_windows;
  }
  for (auto& window : windows) window->destroy();
  std::vector<std::shared_ptr<void>> resources;
  {
    std::lock_guard lock(m_mutex);
    m_windows.clear();
    resources.swap(m_resources);
  }
  while (!resources.empty()) resources.pop_back();
  HWND task_window = nullptr;
  {
    std::lock_guard lock(m_mutex);
    task_window = std::exchange(m_task_window, nullptr);
  }
  if (task_window) DestroyWindow(task_window);
}

// ---- App ------------------------------------------------------------------------------------

std::optional<Window> App::get_window(std::string_view label) const { return m_impl->find_window(label); }

const Context& App::context() const { return m_impl->context(); }

std::optional<Icon> App::default_window_icon() const { return m_impl->context().default_window_icon; }

Result<void> App::run_after(std::chrono::milliseconds delay, std::function<void()> task) const {
  return m_impl->run_after(delay, std::move(task));
}

Result<void> App::exit(int code) const {
  std::weak_ptr<Impl> weak = m_impl;
  return m_impl->post([weak, code] {
    if (auto impl = weak.lock()) impl->request_exit(code);
  });
}

void App::cleanup_and_exit(int code) const {
  if (m_impl->is_main_thread()) {
    m_impl->cleanup();
    std::fflush(nullptr);
    std::exit(code);
  }
  std::weak_ptr<Impl> weak = m_impl;
  auto posted = m_impl->post([weak, code] {
    if (auto impl = weak.lock()) impl->cleanup();
    std::fflush(nullptr);
    std::exit(code);
  });
  if (!posted) {
    std::fflush(nullptr);
    std::exit(code);
  }
  // The main thread ends the process; this thread waits for it.
  for (;;) Sleep(INFINITE);
}

// ---- Builder --------------------------------------------------------------------------------

struct Builder::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler invoke_handler;
  SetupHook setup;
  WindowEventHandler window_event_handler;
};

Builder::Builder() : m_impl(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  m_impl->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  m_impl->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  m_impl->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  m_impl->window_event_handler = std::move(handler);
  return *this;
}

Result<int> Builder::run(Context context) && {
  // Sharp at every display scale and on every monitor: the windows are sized in device-independent
  // pixels and follow the monitor they are on, instead of being stretched as bitmaps. Before any
  // window exists, the single-instance add-on's included; a process already set keeps its setting.
  (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  // Worked out once, while the loop is created; creating a browser consults the answer.
  (void)browser_host::runtime_available();

  auto app = App::Impl::create(std::move(context));
  app->invoke_handler = std::move(m_impl->invoke_handler);
  app->window_event_handler = std::move(m_impl->window_event_handler);
  App handle = app->make_app();

  // Add-ons first: a second launch hands over and ends here, before this process makes a window of
  // its own.
  for (auto& plugin : m_impl->plugins) {
    const std::string name(plugin->name());
    auto initialized = plugin->initialize(handle);
    // The add-on lives until clean-up, after everything adopted later has gone.
    app->adopt(std::shared_ptr<Plugin>(std::move(plugin)));
    if (!initialized) {
      app->cleanup();
      return make_error("add-on " + name + ": " + initialized.error().message);
    }
  }
  m_impl->plugins.clear();

  // The browser host, the task dialogs and the shell's own calls all expect a single-threaded
  // apartment on the main thread; a thread already initialised goes on as it is. Only now: COM makes
  // a hidden window of its own, and a launch that handed over has made none.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  if (auto opened = app->open_task_window(); !opened) {
    app->cleanup();
    return opened.error();
  }

  SetupHook setup = std::move(m_impl->setup);
  (void)app->defer([app, setup = std::move(setup)] {
    Result<void> outcome;
    try {
      App setup_handle = app->make_app();
      if (setup) outcome = setup(setup_handle);
    } catch (const std::exception& error) {
      outcome = make_error(error.what());
    }
    if (!outcome) {
      std::fprintf(stderr, "error while setting up the application: %s\n", outcome.error().message.c_str());
      std::fflush(stderr);
      app->cleanup();
      std::exit(EXIT_FAILURE);
    }
  });

  auto code = app->run_loop();
  app->cleanup();
  return code;
}

}  // namespace zarn
