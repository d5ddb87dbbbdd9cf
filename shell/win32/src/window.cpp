// Top-level windows. Each holds its embedded browser in its client area; the browser host makes the
// container child window and follows the window's size itself.

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "window_impl.hpp"
#include "browser_host/webview2.hpp"
#include "text.hpp"
#include "virtual_desktop.hpp"
#include "zarn/backend/browser_settings.hpp"
#include "zarn/http.hpp"

namespace zarn {

namespace {

constexpr wchar_t kWindowClass[] = L"ZarnWindow";
// The icon group the executable carries as the program's own icon.
constexpr WORD kIconGroup = 32512;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = 0;

Result<void> gone() { return make_error("the window has been destroyed"); }

Window::Impl* owner_of(HWND hwnd) { return reinterpret_cast<Window::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

void emit(Window::Impl& window, WindowEventKind kind) {
  if (auto app = window.app.lock()) {
    WindowEvent event(kind);
    app->emit_window_event(window, event);
  }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Window::Impl* raw = owner_of(hwnd);
  if (!raw) return DefWindowProcW(hwnd, message, wparam, lparam);
  try {
    switch (message) {
      case WM_CLOSE: {
        auto window = raw->shared_from_this();
        auto app = window->app.lock();
        WindowEvent event(WindowEventKind::CloseRequested);
        if (app) app->emit_window_event(*window, event);
        if (!event.close_prevented()) DestroyWindow(hwnd);
        return 0;
      }
      case WM_SIZE:
        if (wparam != SIZE_MINIMIZED) emit(*raw, WindowEventKind::Resized);
        break;
      case WM_MOVE:
        emit(*raw, WindowEventKind::Moved);
        break;
      case WM_DPICHANGED: {
        // Moved to a monitor of another scale: Windows suggests the rectangle that keeps the window's
        // size in device-independent pixels, under the pointer that is dragging it.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        if (suggested) {
          SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
      }
      case WM_ACTIVATE:
        emit(*raw, LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Unfocused : WindowEventKind::Focused);
        break;
      case WM_DESTROY: {
        auto window = raw->shared_from_this();
        window->alive = false;
        // The browser goes while its parent still exists.
        window->browser.reset();
        window->navigation = nullptr;
        window->hwnd = nullptr;
        if (auto app = window->app.lock()) {
          emit(*window, WindowEventKind::Destroyed);
          app->remove_window(window.get());
        }
        break;
      }
      case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
      default:
        break;
    }
  } catch (...) {
    // No exception crosses into the system's code; the message gets its default handling.
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

Result<void> register_window_class(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return make_error("cannot register the window class: " + system_error_text(GetLastError()));
  }
  return {};
}

// Gives the window a client area of size device-independent pixels at the scale of the monitor it is
// on, kept within that monitor's work area: at 150 %, 1200 x 1000 would not fit a laptop's screen.
void set_inner_size(HWND hwnd, std::pair<double, double> size) {
  UINT dpi = GetDpiForWindow(hwnd);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  RECT frame{0, 0, static_cast<LONG>(std::lround(size.first * dpi / USER_DEFAULT_SCREEN_DPI)),
             static_cast<LONG>(std::lround(size.second * dpi / USER_DEFAULT_SCREEN_DPI))};
  AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dpi);
  LONG width = frame.right - frame.left;
  LONG height = frame.bottom - frame.top;
  RECT placed{};
  GetWindowRect(hwnd, &placed);
  LONG x = placed.left;
  LONG y = placed.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    width = std::min(width, work.right - work.left);
    height = std::min(height, work.bottom - work.top);
    x = std::clamp(x, work.left, work.right - width);
    y = std::clamp(y, work.top, work.bottom - height);
  }
  SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// ---- Window::Impl ---------------------------------------------------------------------------

Window::Impl::~Impl() {
  if (icon) DestroyIcon(icon);
}

Result<void> Window::Impl::run(std::function<Result<void>(Impl&)> op) {
  return WindowCore::run([this, op = std::move(op)] { return op(*this); });
}

void Window::Impl::destroy() {
  alive = false;
  browser.reset();
  navigation = nullptr;
  if (HWND window = std::exchange(hwnd, nullptr)) DestroyWindow(window);
}

// ---- Window ---------------------------------------------------------------------------------

const std::string& Window::label() const { return m_impl->label; }

Result<void> Window::show() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.hwnd) return gone();
    // SW_SHOW keeps the window's state: a minimized window becomes visible, still minimized.
    ShowWindow(w.hwnd, SW_SHOW);
    return {};
  });
}

Result<void> Window::hide() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.hwnd) return gone();
    ShowWindow(w.hwnd, SW_HIDE);
    return {};
  });
}

Result<void> Window::unminimize() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.hwnd) return gone();
    if (IsIconic(w.hwnd)) ShowWindow(w.hwnd, SW_RESTORE);
    return {};
  });
}

Result<void> Window::set_focus() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.hwnd) return gone();
    // A hidden or minimized window stays where it is; only a visible one comes to the foreground.
    if (!IsWindowVisible(w.hwnd) || IsIconic(w.hwnd)) return {};
    if (GetForegroundWindow() == w.hwnd) return {};
    // Windows grants the foreground only to a process that may take it (the one the user is working
    // with, or one it allowed); otherwise the taskbar button flashes instead.
    if (!SetForegroundWindow(w.hwnd)) return make_error("the window may not take the foreground now");
    SetFocus(w.hwnd);
    return {};
  });
}

Result<void> Window::set_always_on_top(AlwaysOnTop state) const {
  return m_impl->run([state](Impl& w) -> Result<void> {
    if (!w.hwnd) return gone();
    HWND after = state == AlwaysOnTop::On ? HWND_TOPMOST : HWND_NOTOPMOST;
    if (!SetWindowPos(w.hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
      return make_error("cannot change the window's stacking: " + system_error_text(GetLastError()));
    }
    return {};
  });
}

Result<void> Window::request_attention() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.hwnd) return gone();
    // "FLASHW_TIMERNOFG: Flash continuously until the window comes to the foreground."
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = w.hwnd;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    (void)FlashWindowEx(&flash);
    return {};
  });
}

Result<void> Window::move_to_current_desktop() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.hwnd) return gone();
    return move_to_current_virtual_desktop(w.hwnd);
  });
}

Result<void> Window::eval(std::string script) const {
  return m_impl->run([script = std::move(script)](Impl& w) -> Result<void> {
    if (!w.browser) return gone();
    return w.browser->eval(script);
  });
}

std::optional<App> Window::app() const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return std::nullopt;
  return App(std::move(owner));
}

Result<void> Window::minimize() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.hwnd) return gone();
    ShowWindow(w.hwnd, SW_MINIMIZE);
    return {};
  });
}

Result<std::string> Window::top_level_url() const {
  auto owner_app = m_impl->app.lock();
  if (!owner_app) return make_error("the application has ended");
  if (!owner_app->is_main_thread()) return make_error("the top-level address is read on the main thread");
  if (!m_impl->browser) return make_error("the window has no browser");
  return m_impl->browser->top_level_url();
}

Result<void> Window::load_start_page() const {
  return m_impl->run([](Impl& w) -> Result<void> {
    if (!w.browser) return gone();
    w.browser->load_start_page();
    return {};
  });
}

Result<void> Window::load_html_at_start(std::string html) const {
  return m_impl->run([html = std::move(html)](Impl& w) -> Result<void> {
    if (!w.browser) return gone();
    return w.browser->load_html_at_start(html);
  });
}

// ---- WindowBuilder --------------------------------------------------------------------------

// WebView2 hands the host requests of http addresses only, so the shell's schemes live under http
// where the browser host maps them.
PageAddresses page_addresses() {
  return {browser_host::host_scheme_origin(kAssetScheme), browser_host::host_scheme_origin(kBridgeScheme)};
}

Result<Window> WindowBuilder::build() {
  const auto& app = m_app.impl();
  if (!app->is_main_thread()) return make_error("windows are built on the main thread");
  if (app->find_window(m_label)) return make_error("a window labelled " + m_label + " already exists");
  const Context& context = app->context();
  if (auto registered = register_window_class(module_instance()); !registered) return registered.error();

  auto window = std::make_shared<Window::Impl>(m_label, app);
  window->navigation = std::move(m_navigation);

  const std::wstring title = widen(m_title ? *m_title : context.config.product_name);
  HWND hwnd = CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module_instance(), window.get());
  if (!hwnd) return make_error("cannot create the window: " + system_error_text(GetLastError()));
  window->hwnd = hwnd;
  // Sized once it exists: only then is it known which monitor, and so which scale, it is on.
  if (m_inner_size) set_inner_size(hwnd, *m_inner_size);
  // With no icon of its own the window shows the application's default window icon; the class icon
  // (the executable's icon group) stands in when the context has none.
  if (context.default_window_icon) window->icon = icon_from_pixels(*context.default_window_icon);
  if (window->icon) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->icon));
  }

  browser_host::BrowserSettings settings;
  backend::fill_browser_settings(settings, *app, m_label, window);
  settings.url = m_url.str();
  settings.initialization_scripts = app->initialization_scripts(m_scripts);

  settings.callbacks.log = m_on_page_log;
  if (m_recover_page) {
    settings.recovery = RecoveryOptions{written_authority(m_url), m_watched_frame, nullptr, m_not_connected_page};
    settings.callbacks.connection = m_on_connection;
  }

  auto browser = browser_host::Browser::create(hwnd, std::move(settings));
  if (!browser) {
    // No main window without its browser: it goes before anyone saw it.
    window->alive = false;
    window->hwnd = nullptr;
    DestroyWindow(hwnd);
    return browser.error();
  }
  window->browser = std::move(browser.value());
  app->add_window(window);
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  return Window(window);
}

}  // namespace zarn
