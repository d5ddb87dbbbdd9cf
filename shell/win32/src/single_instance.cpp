// The single-instance add-on over a named mutex and a hidden message window. The mutex (identifier +
// "-sim", in the logon's own namespace) says that a copy runs; a later launch finds that copy's window
// by class (identifier + "-sic") and title (identifier + "-siw") and hands over with one WM_COPYDATA.

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <thread>
#include <utility>

#include "window_impl.hpp"
#include "text.hpp"
#include "zarn/app.hpp"
#include "zarn/backend/single_instance.hpp"
#include "zarn/handoff.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// How long a later launch waits for the running copy to answer its message.
constexpr UINT kAnswerTimeoutMs = 10000;

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  void reset() {
    if (m_handle) CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

// This launch's working directory and arguments, program path first, as the handoff message's data.
std::vector<std::uint8_t> handoff_data() {
  std::wstring cwd(MAX_PATH, L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  if (length >= cwd.size()) {
    cwd.resize(length);
    length = GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  }
  cwd.resize(length < cwd.size() ? length : 0);
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
    LocalFree(argv);
  }
  return handoff::encode(narrow(cwd), args);
}

enum class Delivery { Answered, NotAnswered };

Delivery hand_over(HWND peer, const std::vector<std::uint8_t>& data) {
  // The running copy may bring its window to the foreground: this launch, started by the user, holds
  // that right and passes it on.
  DWORD peer_process = 0;
  GetWindowThreadProcessId(peer, &peer_process);
  if (peer_process) AllowSetForegroundWindow(peer_process);
  COPYDATASTRUCT message{};
  message.dwData = handoff::kTag;
  message.cbData = static_cast<DWORD>(data.size());
  message.lpData = const_cast<std::uint8_t*>(data.data());
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                                           SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer);
  return sent ? Delivery::Answered : Delivery::NotAnswered;
}

// The running copy's side: the mutex, held for the life of the process, and the window that turns
// each handoff message into one call of the callback on the main thread.
class Listener {
 public:
  Listener(UniqueHandle mutex, std::weak_ptr<App::Impl> app, HandoffCallback callback)
      : m_mutex(std::move(mutex)), m_app(std::move(app)), m_callback(std::move(callback)) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    if (m_window) DestroyWindow(m_window);
    // The mutex goes last, with the handle: a later launch then starts as the first copy.
  }

  Result<void> open(HINSTANCE instance, const std::wstring& class_name, const std::wstring& title) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Listener::window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = class_name.c_str();
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return make_error("cannot register the message window class: " + system_error_text(GetLastError()));
    }
    // Hidden, with no taskbar button, never activated and transparent to the pointer; a top-level
    // window, since FindWindow does not see message-only ones.
    m_window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT, class_name.c_str(),
                               title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (!m_window) return make_error("cannot create the message window: " + system_error_text(GetLastError()));
    // A copy started elevated must still hear later launches made at the user's own level: without
    // this, Windows drops their message on the way up, and after its wait a second copy starts (two
    // tray icons, every alert twice). Only this one message is let through; it is checked on arrival.
    if (!ChangeWindowMessageFilterEx(m_window, WM_COPYDATA, MSGFLT_ALLOW, nullptr)) {
      std::fprintf(stderr, "single instance: cannot let handoffs through to an elevated copy: %s\n",
                   system_error_text(GetLastError()).c_str());
    }
    return {};
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Listener*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == WM_COPYDATA) {
      self->receive(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
      return TRUE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void receive(const COPYDATASTRUCT& message) noexcept {
    // Any other tag, or data the peer claims but does not carry, is answered without effect.
    if (message.dwData != handoff::kTag) return;
    if (message.cbData > 0 && message.lpData == nullptr) return;
    auto decoded =
        handoff::decode(std::span(static_cast<const std::uint8_t*>(message.lpData), static_cast<std::size_t>(message.cbData)));
    if (!decoded) return;
    auto app = m_app.lock();
    if (!app || !m_callback) return;
    try {
      App handle = app->make_app();
      m_callback(handle, std::move(decoded->args), std::move(decoded->cwd));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the handoff callback failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "the handoff callback failed\n");
    }
  }

  UniqueHandle m_mutex;  // declared first: released last
  std::weak_ptr<App::Impl> m_app;
  HandoffCallback m_callback;
  HWND m_window = nullptr;
};

class SingleInstance final : public backend::SingleInstancePlugin {
 public:
  using SingleInstancePlugin::SingleInstancePlugin;

 private:
  Result<void> claim(App& app, const std::string& identifier) override {
    const std::wstring mutex_name = widen(identifier + "-sim");
    const std::wstring class_name = widen(identifier + "-sic");
    const std::wstring title = widen(identifier + "-siw");

    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
    // A copy that runs elevated made the lock with rights this launch lacks: opening it is then
    // refused with ERROR_ACCESS_DENIED. That still says a copy runs, and this launch hands over to it.
    if (!mutex && GetLastError() != ERROR_ACCESS_DENIED) {
      return make_error("single instance: cannot create the instance lock: " + system_error_text(GetLastError()));
    }
    if (mutex && GetLastError() != ERROR_ALREADY_EXISTS) return listen(app, std::move(mutex), class_name, title);

    const auto deadline = std::chrono::steady_clock::now() + kReachRetry;
    std::vector<std::uint8_t> data;
    for (;;) {
      if (HWND peer = FindWindowW(class_name.c_str(), title.c_str())) {
        if (data.empty()) data = handoff_data();
        if (hand_over(peer, data) == Delivery::Answered) app.cleanup_and_exit(0);
      }
      // The copy that held the lock may have ended meanwhile: then this launch is the first copy.
      if (mutex) {
        const DWORD waited = WaitForSingleObject(mutex.get(), 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return listen(app, std::move(mutex), class_name, title);
      } else if (UniqueHandle made(CreateMutexW(nullptr, TRUE, mutex_name.c_str())); made) {
        // A lock that can be had now is one the elevated copy no longer holds.
        const bool first = GetLastError() != ERROR_ALREADY_EXISTS;
        mutex = std::move(made);
        if (first) return listen(app, std::move(mutex), class_name, title);
      }
      // Neither the lock nor an answer for this long: run as a copy of our own, one that can neither
      // hand over nor be handed to.
      if (std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(kRetryPause);
    }
  }

  Result<void> listen(App& app, UniqueHandle mutex, const std::wstring& class_name, const std::wstring& title) {
    auto listener = std::make_shared<Listener>(std::move(mutex), app.impl(), std::move(m_callback));
    if (auto opened = listener->open(module_instance(), class_name, title); !opened) {
      return make_error("single instance: " + opened.error().message);
    }
    app.impl()->adopt(std::move(listener));
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> single_instance(HandoffCallback callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace zarn
