#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>

#include "client_process.hpp"

namespace vigilo {

namespace {

// The job the current client runs in.
HANDLE g_job = nullptr;
HANDLE g_client = nullptr;
// Set once the session told the supervisor it is ending.
bool g_session_ending = false;
HWND g_session_window = nullptr;

// Lower than every ordinary program's level, so at logoff the client is asked to end, and ends, before
// the supervisor is; the client then ends with 0 and is not restarted.
constexpr DWORD kShutdownLevel = 0x100;

// The session's end is told to top-level windows (hidden ones too) and to no other part of a GUI
// program: a console control handler hears it only in console programs and services. So the
// supervisor keeps one hidden window, which notes the notice, and waits in a way that lets the
// notice in.
// The Restart Manager asks the same way, with ENDSESSION_CLOSEAPP, when an installer replaces the
// program's files while the session goes on: the supervisor is then closed too, and started again
// after the installation, as registered (register_restart), with a new client.
LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) {
    if (!g_session_ending) {
      std::fputs((static_cast<DWORD>(lparam) & ENDSESSION_CLOSEAPP) != 0
                     ? "corlith-tessaly: Windows is closing the program to update it: the client is started again "
                       "when Windows restarts the program\n"
                     : "corlith-tessaly: the session is ending: the client is not started again\n",
                 stderr);
      std::fflush(stderr);
    }
    g_session_ending = true;
    return TRUE;
  }
  if (message == WM_ENDSESSION) {
    // FALSE: another program refused, and the session goes on.
    g_session_ending = wparam != FALSE;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

const wchar_t* own_arguments();

// "The application will be restarted if it has been registered for restart using the
// RegisterApplicationRestart function": after an installation that closed it, the Restart Manager
// starts the supervisor again, with the arguments it had. Not after a crash or a hang (the supervisor
// has no reason for either, and a second supervisor would only hand over), and not after a reboot,
// when the logon entry starts it.
void register_restart() {
  const HRESULT registered =
      RegisterApplicationRestart(own_arguments(), RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
  if (FAILED(registered)) {
    std::fprintf(stderr, "corlith-tessaly: cannot register for a restart after updates (HRESULT 0x%08lX)\n",
                 static_cast<unsigned long>(registered));
  }
}

void open_session_window() {
  if (g_session_window) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = session_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"CorlithSupervisorSession";
  RegisterClassExW(&window_class);
  g_session_window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                     nullptr, window_class.hInstance, nullptr);
  SetProcessShutdownParameters(kShutdownLevel, 0);
  register_restart();
}

// Waits for handle (or only for delay, without one), handing the window's messages on meanwhile, so
// the session's notices are heard and answered. With Stop::AtSessionEnd the wait ends early, with
// false, once the session ends.
enum class Stop { Never, AtSessionEnd };
bool wait_pumping(HANDLE handle, DWORD delay, Stop stop) {
  const ULONGLONG end = GetTickCount64() + delay;
  const DWORD count = handle ? 1 : 0;
  for (;;) {
    if (stop == Stop::AtSessionEnd && g_session_ending) return false;
    const ULONGLONG now = GetTickCount64();
    const DWORD left = delay == INFINITE ? INFINITE : static_cast<DWORD>(now >= end ? 0 : end - now);
    const DWORD woke = MsgWaitForMultipleObjects(count, handle ? &handle : nullptr, FALSE, left, QS_ALLINPUT);
    if ((handle && woke == WAIT_OBJECT_0) || woke == WAIT_TIMEOUT) return true;
    if (woke == WAIT_OBJECT_0 + count) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    } else if (woke == WAIT_FAILED) {
      if (handle) WaitForSingleObject(handle, INFINITE);
      return true;
    }
  }
}

// A job of its own for each client, which closing its one handle (when the supervisor ends, however
// it ends) ends with everything in it, so a client never runs on unsupervised. A new job each time:
// the processes of an ended client's browser may linger in the old one, and where the supervisor
// itself runs in a job, putting a new process into a job that still holds such leftovers can fail.
HANDLE create_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // A process of the client may leave the job on purpose (CREATE_BREAKAWAY_FROM_JOB): the user's
  // browser opened on a link, which must outlive the client.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The client lies beside the supervisor.
std::wstring client_path() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return L"";
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  self.resize(self.find_last_of(L"\\/") + 1);
  const char* relative = CORLITH_CLIENT_RELATIVE_PATH;
  return self + std::wstring(relative, relative + std::char_traits<char>::length(relative));
}

// The supervisor's own arguments as it received them: its command line after the program name, which
// follows the rule CommandLineToArgvW uses for the first word (quoted, or up to the first blank).
const wchar_t* own_arguments() {
  const wchar_t* line = GetCommandLineW();
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

bool start_client(char* const* /*argv*/) {
  open_session_window();
  // The previous client's job goes first, and with it whatever of that client still lingers.
  if (g_job) CloseHandle(std::exchange(g_job, nullptr));
  g_job = create_job();
  if (!g_job) {
    std::fprintf(stderr, "corlith-tessaly: cannot create the client's job object (error %lu)\n", GetLastError());
    return false;
  }
  const std::wstring path = client_path();
  std::wstring command = L"\"" + path + L"\"";
  const wchar_t* arguments = own_arguments();
  if (*arguments) command += std::wstring(L" ") + arguments;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Standard output and error, where the session gave the supervisor any, are the client's too.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Suspended until it is in the job, so nothing of it runs outside.
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "corlith-tessaly: cannot start the client (error %lu)\n", GetLastError());
    return false;
  }
  if (!AssignProcessToJobObject(g_job, process.hProcess)) {
    std::fprintf(stderr, "corlith-tessaly: cannot put the client in its job (error %lu)\n", GetLastError());
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return false;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  g_client = process.hProcess;
  return true;
}

ClientEnd wait_for_client() {
  (void)wait_pumping(g_client, INFINITE, Stop::Never);
  DWORD code = 0;
  GetExitCodeProcess(g_client, &code);
  CloseHandle(g_client);
  g_client = nullptr;
  return {EndKind::Exited, static_cast<int>(code)};
}

// Windows sends no stop signals; the client hears the session's end itself, before the supervisor
// does (see kShutdownLevel). Whatever the client's end then, it is the session's and not restarted.
bool stop_requested() { return g_session_ending || GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }

bool wait_unless_stopped(std::chrono::milliseconds delay) {
  return wait_pumping(nullptr, static_cast<DWORD>(delay.count()), Stop::AtSessionEnd) && !stop_requested();
}

// A program started at logon has no standard error anyone reads: the user is told on screen, in a
// message box above other windows, which the supervisor waits on before it ends. Not while the session
// ends, when nobody would see it.
void announce_given_up() {
  if (stop_requested()) return;
  MessageBoxW(nullptr,
              L"Corlith Tessaly has stopped.\n\nThe client ended unexpectedly 5 times within 10 minutes and is "
              L"not started again. Alerts are not shown on this computer until it is started anew.",
              L"Corlith Tessaly", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace vigilo
