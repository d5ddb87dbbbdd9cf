// The notification-area icon over Shell_NotifyIconW. A hidden window of its own receives the icon's
// pointer messages; it is a real top-level window (not message-only) because only those hear the
// "TaskbarCreated" broadcast, after which a restarted Explorer needs the icon added again. A program
// started at logon often runs before the taskbar exists, and the icon cannot be added yet: that is
// no reason to stop watching for alerts, so the icon is added as soon as the taskbar is there.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "window_impl.hpp"
#include "zarn/backend/menu.hpp"
#include "text.hpp"

namespace zarn {

namespace {

constexpr wchar_t kTrayWindowClass[] = L"ZarnTrayWindow";
constexpr UINT kTrayCallbackMessage = WM_APP + 1;
constexpr UINT kTrayIconId = 1;
// While the notification area refuses the icon, it is asked again this often, besides on
// "TaskbarCreated": a taskbar that was already starting may never broadcast it to a window made later.
constexpr UINT_PTR kAddAgainTimer = 1;
constexpr UINT kAddAgainMs = 2000;

// Escapes "&" so item texts show as they are, with no mnemonic.
std::wstring menu_text(const std::string& text) {
  std::wstring wide;
  for (wchar_t c : widen(text)) {
    if (c == L'&') wide += L'&';
    wide += c;
  }
  return wide;
}

}  // namespace

struct TrayIcon::Impl : std::enable_shared_from_this<TrayIcon::Impl> {
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (added) {
      NOTIFYICONDATAW data = notify_data();
      Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (window) DestroyWindow(window);
    if (icon) DestroyIcon(icon);
  }

  NOTIFYICONDATAW notify_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kTrayIconId;
    return data;
  }

  bool add() {
    NOTIFYICONDATAW data = notify_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon;
    wcsncpy(data.szTip, tooltip.c_str(), std::size(data.szTip) - 1);
    added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    // NIM_ADD refuses an icon the notification area already has: "TaskbarCreated" also comes when the
    // display scale changes or a remote session connects, and at logon the call can give up waiting on
    // a busy taskbar while the icon is still being added. The icon is there in both cases, and setting
    // it anew says so; only when that fails too is the notification area really not there yet.
    if (!added) added = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    if (added) {
      KillTimer(window, kAddAgainTimer);
    } else {
      SetTimer(window, kAddAgainTimer, kAddAgainMs, nullptr);
    }
    return added;
  }

  void deliver(const TrayIconEvent& event) {
    if (!tray_handler) return;
    try {
      tray_handler(TrayIcon(shared_from_this()), event);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the tray event handler failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "the tray event handler failed\n");
    }
  }

  void open_menu() {
    if (!menu) return;
    HMENU popup = CreatePopupMenu();
    if (!popup) return;
    const auto& items = menu->impl()->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& item = *items[i].impl();
      const UINT flags = MF_STRING | (item.enabled == Enabled::Yes ? MF_ENABLED : MF_GRAYED);
      AppendMenuW(popup, flags, static_cast<UINT_PTR>(i + 1), menu_text(item.text).c_str());
    }
    POINT point{};
    GetCursorPos(&point);
    // The menu closes on a click elsewhere only when its owner is in the foreground; the null
    // message afterwards lets a second opening work at once.
    SetForegroundWindow(window);
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                         point.x, point.y, 0, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(popup);
    if (chosen == 0 || chosen > items.size() || !menu_handler) return;
    auto owner = app.lock();
    if (!owner) return;
    try {
      menu_handler(App(owner), items[chosen - 1].id());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "the tray menu handler failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "the tray menu handler failed\n");
    }
  }

  void on_pointer(UINT mouse_message) {
    TrayIconEvent event;
    POINT point{};
    GetCursorPos(&point);
    event.x = point.x;
    event.y = point.y;
    bool opens_menu = false;
    switch (mouse_message) {
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
      case WM_MBUTTONUP:
        event.kind = TrayEventKind::Click;
        event.button = mouse_message == WM_LBUTTONDOWN || mouse_message == WM_LBUTTONUP   ? MouseButton::Left
                       : mouse_message == WM_RBUTTONDOWN || mouse_message == WM_RBUTTONUP ? MouseButton::Right
                                                                                          : MouseButton::Middle;
        event.state = mouse_message == WM_LBUTTONDOWN || mouse_message == WM_RBUTTONDOWN ||
                              mouse_message == WM_MBUTTONDOWN
                          ? MouseButtonState::Down
                          : MouseButtonState::Up;
        opens_menu = mouse_message == WM_LBUTTONUP || mouse_message == WM_RBUTTONUP;
        break;
      case WM_LBUTTONDBLCLK:
      case WM_RBUTTONDBLCLK:
      case WM_MBUTTONDBLCLK:
        event.kind = TrayEventKind::DoubleClick;
        event.button = mouse_message == WM_LBUTTONDBLCLK   ? MouseButton::Left
                       : mouse_message == WM_RBUTTONDBLCLK ? MouseButton::Right
                                                           : MouseButton::Middle;
        break;
      case WM_MOUSEMOVE:
        event.kind = TrayEventKind::Move;
        break;
      case NIN_BALLOONUSERCLICK:
        event.kind = TrayEventKind::NotificationClick;
        break;
      default:
        return;
    }
    deliver(event);
    if (opens_menu) open_menu();
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* raw = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (raw) {
      try {
        if (message == kTrayCallbackMessage && wparam == kTrayIconId) {
          auto self = raw->shared_from_this();
          self->on_pointer(static_cast<UINT>(LOWORD(lparam)));
          return 0;
        }
        if (raw->taskbar_created && message == raw->taskbar_created) {
          // Explorer started (again): its new notification area knows nothing of the icon.
          raw->add();
          return 0;
        }
        if (message == WM_TIMER && wparam == kAddAgainTimer) {
          if (raw->added || raw->add()) KillTimer(hwnd, kAddAgainTimer);
          return 0;
        }
      } catch (...) {
        return 0;
      }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::weak_ptr<App::Impl> app;
  HWND window = nullptr;
  HICON icon = nullptr;
  std::wstring tooltip;
  std::optional<Menu> menu;
  MenuEventHandler menu_handler;
  TrayEventHandler tray_handler;
  UINT taskbar_created = 0;
  bool added = false;
  bool status_balloon_shown = false;  // the balloon up (if any) is notify()'s, not an alert's
};

App TrayIcon::app() const { return App(m_impl->app.lock()); }

Result<void> TrayIcon::set_tooltip(std::string text) const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return make_error("the application has ended");
  return owner->post([impl = m_impl, text = std::move(text)] {
    impl->tooltip = widen(text);
    if (!impl->added) return;
    NOTIFYICONDATAW data = impl->notify_data();
    data.uFlags = NIF_TIP;
    wcsncpy(data.szTip, impl->tooltip.c_str(), std::size(data.szTip) - 1);
    Shell_NotifyIconW(NIM_MODIFY, &data);
  });
}

Result<void> TrayIcon::set_icon(Icon icon, TrayAttention) const {
  std::shared_ptr<App::Impl> owner = m_impl->app.lock();
  if (!owner) return make_error("the application has ended");
  // Made now: the caller's pixels need not outlive this call. The notification area has no
  // attention state of its own; the image says it.
  HICON made = icon_from_pixels(icon);
  if (!made) return make_error("tray icon: the image is not width x height RGBA pixels");
  // One owner for the new icon until the tray takes it; a task that never runs destroys it.
  struct Held {
    HICON icon = nullptr;
    ~Held() {
      if (icon) DestroyIcon(icon);
    }
  };
  auto held = std::make_shared<Held>();
  held->icon = made;
  return owner->post([impl = m_impl, held] {
    HICON previous = std::exchange(impl->icon, std::exchange(held->icon, nullptr));
    if (impl->added) {
      NOTIFYICONDATAW data = impl->notify_data();
      data.uFlags = NIF_ICON;
      data.hIcon = impl->icon;
      Shell_NotifyIconW(NIM_MODIFY, &data);
    }
    if (previous) DestroyIcon(previous);
  });
}

// Windows gives the icon one balloon at a time and no call to take it back: a balloon with no text
// replaces it, which removes it. An alert's balloon is never taken back by the status one's withdrawal.
enum class Balloon { Status, Alert, Withdraw };

static Result<void> show_balloon(const std::shared_ptr<TrayIcon::Impl>& icon, Balloon kind, std::string title,
                                 std::string body) {
  std::shared_ptr<App::Impl> owner = icon->app.lock();
  if (!owner) return make_error("the application has ended");
  return owner->post([impl = icon, kind, title = widen(title), body = widen(body)] {
    if (!impl->added) return;
    if (kind == Balloon::Withdraw && !impl->status_balloon_shown) return;
    impl->status_balloon_shown = kind == Balloon::Status;
    NOTIFYICONDATAW data = impl->notify_data();
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = kind == Balloon::Withdraw ? NIIF_NONE : NIIF_WARNING;
    wcsncpy(data.szInfoTitle, title.c_str(), std::size(data.szInfoTitle) - 1);
    wcsncpy(data.szInfo, body.c_str(), std::size(data.szInfo) - 1);
    Shell_NotifyIconW(NIM_MODIFY, &data);
  });
}

Result<void> TrayIcon::notify(std::string title, std::string body) const {
  return show_balloon(m_impl, Balloon::Status, std::move(title), std::move(body));
}

Result<void> TrayIcon::withdraw_notification() const { return show_balloon(m_impl, Balloon::Withdraw, {}, {}); }

Result<void> TrayIcon::notify_alert(std::string title, std::string body) const {
  return show_balloon(m_impl, Balloon::Alert, std::move(title), std::move(body));
}

Result<TrayIcon> TrayIconBuilder::build(const App& app) {
  const auto& owner = app.impl();
  if (!owner->is_main_thread()) return make_error("tray icon: not on the main thread");
  if (!m_icon) return make_error("tray icon: no image");

  auto impl = std::make_shared<TrayIcon::Impl>();
  impl->app = owner;
  // An icon of its own: the notification area keeps drawing it long after the caller's pixels are gone.
  impl->icon = icon_from_pixels(*m_icon);
  if (!impl->icon) return make_error("tray icon: the image is not width x height RGBA pixels");
  impl->tooltip = widen(m_tooltip.value_or(std::string()));
  impl->menu = m_menu;
  impl->menu_handler = std::move(m_menu_handler);
  impl->tray_handler = std::move(m_tray_handler);
  impl->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &TrayIcon::Impl::window_proc;
  window_class.hInstance = module_instance();
  window_class.lpszClassName = kTrayWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return make_error("tray icon: cannot register its window class: " + system_error_text(GetLastError()));
  }
  impl->window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 module_instance(), impl.get());
  if (!impl->window) return make_error("tray icon: cannot create its window: " + system_error_text(GetLastError()));
  // A copy running elevated must still hear a restarted Explorer, whose "TaskbarCreated" comes from a
  // lower integrity level: User Interface Privilege Isolation drops it unless it is let in, and the
  // icon would be gone for the rest of the day.
  if (impl->taskbar_created &&
      !ChangeWindowMessageFilterEx(impl->window, impl->taskbar_created, MSGFLT_ALLOW, nullptr)) {
    std::fprintf(stderr, "tray icon: cannot let a restarted taskbar's notice through to an elevated copy: %s\n",
                 system_error_text(GetLastError()).c_str());
  }
  if (!impl->add()) {
    std::fprintf(stderr, "tray icon: the notification area is not there yet; the icon follows when it is\n");
    std::fflush(stderr);
  }
  // Until the icon is there, a closed window is minimized rather than hidden where nobody finds it.
  app.impl()->add_tray_probe([weak = std::weak_ptr<TrayIcon::Impl>(impl)] {
    auto live = weak.lock();
    return live && live->added;
  });

  // The application keeps the icon until its clean-up, which takes it out of the notification area.
  owner->adopt(impl);
  return TrayIcon(std::move(impl));
}

}  // namespace zarn
