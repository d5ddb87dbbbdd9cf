#pragma once

// The browser's windows: the container child window with its task subclass, and the subclass on
// the main window that keeps the browser sized, placed and focused.

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <functional>
#include <optional>

#include "zarn/result.hpp"

namespace browser_host::webview2 {

// Subclass identifiers and the private message that detaches the controller from the main window.
inline constexpr UINT_PTR kMainSubclassId = WM_USER + 0x64;
inline constexpr UINT kDetachMessage = WM_USER + 0x65;
inline constexpr UINT_PTR kTaskSubclassId = 0x466;
inline constexpr UINT_PTR kPowerSubclassId = 0x467;

// A child of parent covering its client area; a failure carries the system error.
zarn::Result<HWND> create_container(HWND parent, bool visible);

// Runs posted tasks on the container's thread.
void install_task_subclass(HWND container);

// Sizes the controller and its container to parent's client area.
HRESULT fit_to_client(HWND parent, HWND container, ICoreWebView2Controller* controller);

// Hidden to the tray or minimized, the browser is asked to keep its memory low, and shown again, to
// go back to normal: the runtime never brings the level back by itself. Scripts keep running at
// the low level, so the page monitor keeps polling; suspending the browser would stop them, and the
// runtime advises against mixing the two, so the host never suspends it. IsVisible is not touched.
void follow_window_state(HWND parent, ICoreWebView2Controller* controller);

// The subclass takes a reference to controller of its own; it follows the window's state as above.
void install_main_subclass(HWND parent, ICoreWebView2Controller* controller);
void remove_main_subclass(HWND parent);

// What the main window hears of the machine's sleep: the system resuming, and the console display
// turning on after it was off for display_wake_after or longer.
struct PowerWatch {
  std::function<void()> resumed;
  std::chrono::milliseconds display_wake_after{};
  // GetTickCount64 when the display went off, which counts the time asleep too; nothing while on.
  std::optional<ULONGLONG> display_off_at;
  HPOWERNOTIFY display_notice = nullptr;
};

// Calls watch->resumed on a wake. watch must outlive the subclass.
void install_power_subclass(HWND parent, PowerWatch* watch);
void remove_power_subclass(HWND parent, PowerWatch* watch);

}  // namespace browser_host::webview2
