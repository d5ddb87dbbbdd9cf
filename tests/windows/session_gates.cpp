// What the shell test program's session looks like to it, where Wine cannot show it. The program's
// imports of a few system calls are bound here instead of to their DLLs; each passes on to the real call.
//   Shell_NotifyIconW: while the file named by CORLITH_TEST_TASKBAR_READY is missing, the notification
//   area refuses every icon, as it does before Explorer's taskbar exists at logon.
//   With CORLITH_TEST_TASKBAR_ADD_TIMES_OUT set, NIM_ADD adds the icon but reports failure, as a call
//   that gave up waiting on a busy taskbar at logon does.
//   ChangeWindowMessageFilterEx: Wine has no integrity levels, so what a window lets in from lower ones
//   is written to standard error for the tests to read.
//   Every balloon (NIF_INFO), every FlashWindowEx and every WTSRegisterSessionNotification is written to
//   standard error too: Wine shows a balloon only for a moment, draws no flashing taskbar button (it has
//   no taskbar) and never tells a window of the session's changes, so the tests send those themselves.

#include <windows.h>

#include <shellapi.h>
#include <wtsapi32.h>

#include <cstdio>
#include <string>

namespace {

template <class Function>
Function real(const wchar_t* module, const char* name) {
  HMODULE loaded = LoadLibraryW(module);
  return loaded ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(loaded, name))) : nullptr;
}

bool taskbar_missing() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"CORLITH_TEST_TASKBAR_READY", path, MAX_PATH);
  return length > 0 && length < MAX_PATH && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES;
}

bool adding_times_out() {
  wchar_t value[8] = {};
  return GetEnvironmentVariableW(L"CORLITH_TEST_TASKBAR_ADD_TIMES_OUT", value, 8) > 0;
}

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::string class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return utf8(name);
}

BOOL WINAPI gated_notify_icon(DWORD message, PNOTIFYICONDATAW data) {
  if (taskbar_missing()) return FALSE;
  if (data && (data->uFlags & NIF_INFO)) {
    std::fprintf(stderr, "balloon: %s | %s\n", utf8(data->szInfoTitle).c_str(), utf8(data->szInfo).c_str());
    std::fflush(stderr);
  }
  static const auto notify = real<decltype(&Shell_NotifyIconW)>(L"shell32.dll", "Shell_NotifyIconW");
  const BOOL done = notify ? notify(message, data) : FALSE;
  // A busy taskbar at logon: the icon is added, but the call stops waiting for the answer and fails.
  if (message == NIM_ADD && adding_times_out()) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return done;
}

// With CORLITH_TEST_LOCK_DENIED set, the lock a running copy holds is one this copy may not open, as
// when that copy runs elevated: "If the caller has limited access rights, the function will fail with
// ERROR_ACCESS_DENIED".
HANDLE WINAPI gated_create_mutex(LPSECURITY_ATTRIBUTES attributes, BOOL owned, LPCWSTR name) {
  static const auto create = real<decltype(&CreateMutexW)>(L"kernel32.dll", "CreateMutexW");
  HANDLE made = create ? create(attributes, owned, name) : nullptr;
  const DWORD error = GetLastError();
  wchar_t value[8] = {};
  if (made && error == ERROR_ALREADY_EXISTS && name &&
      GetEnvironmentVariableW(L"CORLITH_TEST_LOCK_DENIED", value, 8) > 0) {
    CloseHandle(made);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  SetLastError(error);
  return made;
}

BOOL WINAPI reported_message_filter(HWND window, UINT message, DWORD action, PCHANGEFILTERSTRUCT status) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  std::fprintf(stderr, "message filter: %ls lets 0x%04X %s\n", name, message,
               action == MSGFLT_ALLOW ? "in" : action == MSGFLT_DISALLOW ? "not in" : "as before");
  std::fflush(stderr);
  static const auto filter =
      real<decltype(&ChangeWindowMessageFilterEx)>(L"user32.dll", "ChangeWindowMessageFilterEx");
  return filter ? filter(window, message, action, status) : TRUE;
}

BOOL WINAPI reported_flash(PFLASHWINFO info) {
  std::fprintf(stderr, "flash: %s 0x%lX\n", info ? class_of(info->hwnd).c_str() : "", info ? info->dwFlags : 0UL);
  std::fflush(stderr);
  static const auto flash = real<decltype(&FlashWindowEx)>(L"user32.dll", "FlashWindowEx");
  return flash ? flash(info) : FALSE;
}

}  // namespace

// The system's header declares this one without dllimport, so the program calls it directly rather
// than through an import pointer: the call itself is defined here.
extern "C" BOOL WINAPI WTSRegisterSessionNotification(HWND window, DWORD flags) {
  std::fprintf(stderr, "session changes: %s registered (0x%lX)\n", class_of(window).c_str(), flags);
  std::fflush(stderr);
  static const auto registered =
      real<decltype(&WTSRegisterSessionNotification)>(L"wtsapi32.dll", "WTSRegisterSessionNotification");
  return registered ? registered(window, flags) : TRUE;
}

extern "C" {
decltype(&Shell_NotifyIconW) __imp_Shell_NotifyIconW = &gated_notify_icon;
decltype(&ChangeWindowMessageFilterEx) __imp_ChangeWindowMessageFilterEx = &reported_message_filter;
decltype(&CreateMutexW) __imp_CreateMutexW = &gated_create_mutex;
decltype(&FlashWindowEx) __imp_FlashWindowEx = &reported_flash;
}
