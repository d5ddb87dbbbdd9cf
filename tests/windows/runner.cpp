// Runs a program and writes its exit status, in decimal, to a file: under Wine the status of a
// process that crashed or was ended from outside does not reliably reach the Unix side.
//   winrun <status file> <program> [arguments...]

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line from argument 2 on, exactly as this process received it.
std::wstring tail_of_command_line() {
  const wchar_t* line = GetCommandLineW();
  for (int skip = 0; skip < 2; ++skip) {
    bool quoted = false;
    while (*line == L' ' || *line == L'\t') ++line;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
      if (*line == L'"') quoted = !quoted;
      ++line;
    }
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: winrun <status file> <program> [arguments...]\n", stderr);
    return 2;
  }
  std::wstring command = tail_of_command_line();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "winrun: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  FILE* status = _wfopen(argv[1], L"w");
  if (!status) return 2;
  std::fprintf(status, "%lu\n", code);
  std::fclose(status);
  return 0;
}
