#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include "browser_host/webview2.hpp"

namespace browser_host {
namespace {

HRESULT CALLBACK on_dialog_notification(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) noexcept {
  if (notification == TDN_HYPERLINK_CLICKED) {
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

void show_runtime_missing_dialog() {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = nullptr;
  config.hInstance = GetModuleHandleW(nullptr);
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = nullptr;
  config.pszContent =
      L"Could not find the WebView2 Runtime.\n"
      L"\n"
      L"Make sure it is installed or download it from "
      L"<a href=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2/\">"
      L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/</a>\n"
      L"\n"
      L"You may have it installed on another user account, but it is not available for this one.\n";
  config.pfCallback = &on_dialog_notification;
  // OK, Escape and the close button all end the dialog alike: its result means nothing here.
  (void)TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace browser_host
