// Stands in for the client behind the supervisor: each start appends a line to a log file and ends
// with the next of the statuses it was given (the last one over again once they run out); a status of
// "hang" waits for <log file>.release to exist, then writes "released" and ends with 3; "linger" leaves
// a process in "hang" on <log file>.linger behind and ends with 3.
//   corlith-tessaly-client.exe <log file> <status> [<status>...]

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  int starts = 0;
  if (FILE* log = _wfopen(argv[1], L"r")) {
    for (int c; (c = std::fgetc(log)) != EOF;) starts += c == '\n';
    std::fclose(log);
  }
  FILE* log = _wfopen(argv[1], L"a");
  if (!log) return 2;
  std::fputs("started\n", log);
  std::fclose(log);
  const int last = argc - 1;
  const int index = 2 + starts < last ? 2 + starts : last;
  // "hang": runs until a file named as the log with ".release" added exists, then ends with 3, as a
  // client that was killed would.
  if (std::wcscmp(argv[index], L"hang") == 0) {
    const std::wstring release = std::wstring(argv[1]) + L".release";
    while (GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(100);
    if (FILE* released = _wfopen(argv[1], L"a")) {
      std::fputs("released\n", released);
      std::fclose(released);
    }
    ExitProcess(3);
  }
  // "linger": leaves a process of its own behind (in "hang" on <log file>.linger), as a client's
  // browser processes may outlast it, and ends with 3.
  if (std::wcscmp(argv[index], L"linger") == 0) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = std::wstring(L"\"") + self + L"\" \"" + argv[1] + L".linger\" hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return 2;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(3);
  }
  ExitProcess(static_cast<UINT>(std::wcstoul(argv[index], nullptr, 10)));
}
