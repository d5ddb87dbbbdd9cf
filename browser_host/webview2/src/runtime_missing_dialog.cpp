#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cwchar>
#include <iterator>
#include <string>

#include "browser_host/webview2.hpp"

namespace browser_host {
namespace {

// Opens an https address in the user's browser, outside the job the program runs in: that job ends
// everything in it when the program ends, which follows this dialog at once, and the download page
// would close before it could be read. The browser's own command line is started with
// CREATE_BREAKAWAY_FROM_JOB, which the supervisor's job allows; where that cannot be done (no command
// for https, a job that allows no breakaway), the shell opens it as any link.
void open_outside_the_job(const wchar_t* url) {
  wchar_t command[2048] = {};
  DWORD size = static_cast<DWORD>(std::size(command));
  if (SUCCEEDED(AssocQueryStringW(ASSOCF_IS_PROTOCOL | ASSOCF_NOTRUNCATE, ASSOCSTR_COMMAND, L"https", L"open", command,
                                  &size))) {
    std::wstring line = command;
    const std::wstring quoted = std::wstring(L"\"") + url + L"\"";
    bool placed = false;
    for (const wchar_t* mark : {L"\"%1\"", L"%1", L"\"%L\"", L"%L"}) {
      if (const auto at = line.find(mark); at != std::wstring::npos) {
        line.replace(at, std::wcslen(mark), quoted);
        placed = true;
        break;
      }
    }
    if (!placed) line += L" " + quoted;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr,
                       &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      return;
    }
  }
  ShellExecuteW(nullptr, nullptr, url, nullptr, nullptr, SW_SHOWNORMAL);
}

HRESULT CALLBACK on_dialog_notification(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) noexcept {
  if (notification == TDN_HYPERLINK_CLICKED) open_outside_the_job(reinterpret_cast<LPCWSTR>(lparam));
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
