#include <windows.h>

#include <cstdio>
#include <string>

#include "client_process.hpp"

namespace vigilo {

namespace {

// The job the client runs in: closing its last handle, which happens when the supervisor ends however
// it ends, ends the client too, so a client never runs on unsupervised.
HANDLE g_job = nullptr;
HANDLE g_client = nullptr;

// Lower than every ordinary program's level, so at logoff the client is asked to end, and ends, before
// the supervisor is; the client then ends with 0 and is not restarted.
constexpr DWORD kShutdownLevel = 0x100;

bool create_job() {
  if (g_job) return true;
  g_job = CreateJobObjectW(nullptr, nullptr);
  if (!g_job) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(g_job);
    g_job = nullptr;
    return false;
  }
  SetProcessShutdownParameters(kShutdownLevel, 0);
  return true;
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
  if (!create_job()) {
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
  WaitForSingleObject(g_client, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(g_client, &code);
  CloseHandle(g_client);
  g_client = nullptr;
  return {EndKind::Exited, static_cast<int>(code)};
}

// Windows sends no stop signals; logoff reaches the client directly (see kShutdownLevel).
bool stop_requested() { return false; }

bool wait_unless_stopped(std::chrono::milliseconds delay) {
  Sleep(static_cast<DWORD>(delay.count()));
  return true;
}

// Only standard error on Windows.
void announce_given_up() {}

}  // namespace vigilo
