#include "window.hpp"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "com.hpp"
#include "host.hpp"

namespace browser_host::webview2 {
namespace {

constexpr const wchar_t* kContainerClass = L"ZARN_WEBVIEW";
constexpr UINT kAsyncPlacement = SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER;

using Task = std::function<void()>;

UINT task_message() {
  static const UINT message = RegisterWindowMessageA("Zarn::ExecMsg");
  return message;
}

LRESULT CALLBACK container_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Focus given to the container belongs to the browser's own window inside it.
  if (message == WM_SETFOCUS) {
    if (HWND child = GetWindow(window, GW_CHILD)) SetFocus(child);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK task_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message != task_message() || message == 0) return DefSubclassProc(window, message, wparam, lparam);
  std::unique_ptr<Task> task(reinterpret_cast<Task*>(wparam));
  if (task && *task) {
    try {
      (*task)();
    } catch (...) {
      // A task that throws has done what it could; the window goes on.
    }
  }
  task.reset();
  RedrawWindow(window, nullptr, nullptr, RDW_INTERNALPAINT);
  return 0;
}

LRESULT CALLBACK main_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR data) {
  auto* controller = reinterpret_cast<ICoreWebView2Controller*>(data);
  if (controller) {
    switch (message) {
      case WM_SIZE:
        // A minimized window keeps the browser's size, so restoring it shows the page as it was. Its
        // IsVisible stays TRUE, minimized or hidden alike, although the runtime suggests hiding it: a
        // hidden page's timers are throttled, and the page monitor must keep polling.
        if (wparam != SIZE_MINIMIZED) {
          HWND container = nullptr;
          if (SUCCEEDED(controller->get_ParentWindow(&container))) (void)fit_to_client(window, container, controller);
        }
        break;
      case WM_WINDOWPOSCHANGED:
        // Every show, hide, minimize and restore ends here, with the window's new state already set.
        follow_window_state(window, controller);
        break;
      case WM_MOVE:
      case WM_MOVING:
        controller->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
      case WM_ENTERSIZEMOVE:
        controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        break;
      case WM_DESTROY:
      case kDetachMessage:
        SetWindowSubclass(window, main_subclass, id, 0);
        controller->Release();
        break;
      default:
        break;
    }
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

// GUID_CONSOLE_DISPLAY_STATE, spelled out so that no GUID library is needed for it.
constexpr GUID kConsoleDisplayState = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

// Whether a broadcast is a wake. Automatic resume comes on every wake from sleep, whether or not a
// user is at the machine; a Modern Standby machine may never send it, and its long sleep shows only
// as the display having been off.
bool is_wake(PowerWatch& watch, WPARAM kind, LPARAM data) {
  if (kind == PBT_APMRESUMEAUTOMATIC) {
    // The display that comes on after this wake belongs to it, and is no second one.
    watch.display_off_at.reset();
    return true;
  }
  if (kind != PBT_POWERSETTINGCHANGE || data == 0) return false;
  const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(data);
  if (!IsEqualGUID(setting->PowerSetting, kConsoleDisplayState) || setting->DataLength < sizeof(DWORD)) return false;
  DWORD state = 0;
  std::memcpy(&state, setting->Data, sizeof state);
  // 0 is off, 1 on, 2 dimmed: a dimmed display is still lit.
  if (state == 0) {
    if (!watch.display_off_at) watch.display_off_at = GetTickCount64();
    return false;
  }
  if (!watch.display_off_at) return false;
  const ULONGLONG off_for = GetTickCount64() - *watch.display_off_at;
  watch.display_off_at.reset();
  return off_for >= static_cast<ULONGLONG>(watch.display_wake_after.count());
}

LRESULT CALLBACK power_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  auto* watch = reinterpret_cast<PowerWatch*>(data);
  if (message == WM_POWERBROADCAST && watch && is_wake(*watch, wparam, lparam) && watch->resumed) {
    try {
      watch->resumed();
    } catch (...) {
      // The page is reloaded on the next failure or crash anyway; the window goes on.
    }
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

void install_power_subclass(HWND parent, PowerWatch* watch) {
  SetWindowSubclass(parent, power_subclass, kPowerSubclassId, reinterpret_cast<DWORD_PTR>(watch));
  // The display's state comes only to windows that ask for it. Without it the wake from sleep still
  // comes, so a failure here costs only the Modern Standby case.
  if (!watch->display_notice) {
    watch->display_notice = RegisterPowerSettingNotification(parent, &kConsoleDisplayState, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
}

void remove_power_subclass(HWND parent, PowerWatch* watch) {
  RemoveWindowSubclass(parent, power_subclass, kPowerSubclassId);
  if (watch->display_notice) UnregisterPowerSettingNotification(watch->display_notice);
  watch->display_notice = nullptr;
}

zarn::Result<HWND> create_container(HWND parent, bool visible) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = container_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kContainerClass;
  // A second browser finds the class already there, which is fine.
  (void)RegisterClassExW(&window_class);

  RECT client{};
  GetClientRect(parent, &client);
  const DWORD style = WS_CHILD | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0);
  HWND container = CreateWindowExW(0, kContainerClass, nullptr, style, 0, 0, client.right - client.left,
                                   client.bottom - client.top, parent, nullptr, instance, nullptr);
  if (!container) {
    return zarn::make_error("cannot create the browser's container window: system error " +
                            std::to_string(GetLastError()));
  }
  SetWindowPos(container, HWND_TOP, 0, 0, 0, 0,
               SWP_ASYNCWINDOWPOS | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  return container;
}

void install_task_subclass(HWND container) {
  (void)task_message();
  SetWindowSubclass(container, task_subclass, kTaskSubclassId, 0);
}

bool post_task(HWND container, std::function<void()> task) {
  auto* posted = new Task(std::move(task));
  if (!container || task_message() == 0 ||
      !PostMessageW(container, task_message(), reinterpret_cast<WPARAM>(posted), 0)) {
    delete posted;
    return false;
  }
  return true;
}

HRESULT fit_to_client(HWND parent, HWND container, ICoreWebView2Controller* controller) {
  RECT client{};
  GetClientRect(parent, &client);
  const RECT bounds{0, 0, client.right - client.left, client.bottom - client.top};
  const HRESULT result = controller->put_Bounds(bounds);
  if (container) SetWindowPos(container, nullptr, 0, 0, bounds.right, bounds.bottom, kAsyncPlacement);
  return result;
}

void follow_window_state(HWND parent, ICoreWebView2Controller* controller) {
  ComPtr<ICoreWebView2> webview;
  if (!controller || FAILED(controller->get_CoreWebView2(webview.put())) || !webview) return;
  // An older runtime has no memory level: it keeps its memory as it is.
  const auto webview19 = webview.query<ICoreWebView2_19>(IID_ICoreWebView2_19);
  if (!webview19) return;
  const bool shown = IsWindowVisible(parent) && !IsIconic(parent);
  const COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL wanted =
      shown ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW;
  // Moves and resizes end here too; the level is set only when it changes.
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL current = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
  if (SUCCEEDED(webview19->get_MemoryUsageTargetLevel(&current)) && current == wanted) return;
  // Best effort: a runtime that does not take it leaves the page as it was, still watched.
  (void)webview19->put_MemoryUsageTargetLevel(wanted);
}

void install_main_subclass(HWND parent, ICoreWebView2Controller* controller) {
  if (controller) controller->AddRef();
  if (!SetWindowSubclass(parent, main_subclass, kMainSubclassId, reinterpret_cast<DWORD_PTR>(controller)) &&
      controller) {
    controller->Release();
  }
}

void remove_main_subclass(HWND parent) {
  if (!IsWindow(parent)) return;
  SendMessageW(parent, kDetachMessage, 0, 0);
  RemoveWindowSubclass(parent, main_subclass, kMainSubclassId);
}

HRESULT wait_until(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit) {
  // A thread timer wakes the loop at the limit, when nothing else would.
  const ULONGLONG deadline = limit ? GetTickCount64() + static_cast<ULONGLONG>(std::max<long long>(limit->count(), 0)) : 0;
  const UINT_PTR timer =
      limit ? SetTimer(nullptr, 0, static_cast<UINT>(std::clamp<long long>(limit->count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM)), nullptr)
            : 0;
  HRESULT outcome = S_OK;
  MSG message{};
  while (!done()) {
    if (limit && GetTickCount64() >= deadline) {
      outcome = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      break;
    }
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) {
      // The application is ending; its own loop must still see the quit message.
      PostQuitMessage(static_cast<int>(message.wParam));
      outcome = HRESULT_FROM_WIN32(ERROR_CANCELLED);
      break;
    }
    if (got == -1) {
      outcome = HRESULT_FROM_WIN32(GetLastError());
      break;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (timer) KillTimer(nullptr, timer);
  return outcome;
}

}  // namespace browser_host::webview2
