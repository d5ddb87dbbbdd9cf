#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "client_process.hpp"

namespace vigilo {

namespace {

// Only what a signal handler may touch.
volatile sig_atomic_t g_stop_signal = 0;
volatile pid_t g_client = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  g_stop_signal = signal_number;
  if (g_client > 0) kill(g_client, signal_number);
  errno = saved_errno;
}

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
  return set;
}

// Handlers go in once, before the first client; SA_RESTART is left out so a wait returns on a signal.
void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
}

// The client is installed at a fixed place relative to the supervisor, in the build tree as on a
// system; the kernel's own record of this executable is used, so the current folder and PATH do
// not matter.
std::string client_path() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return CORLITH_CLIENT_RELATIVE_PATH;
  std::string path(self, static_cast<std::size_t>(length));
  path.resize(path.rfind('/') + 1);
  return path + CORLITH_CLIENT_RELATIVE_PATH;
}

// Runs in the forked child until exec; only async-signal-safe calls.
[[noreturn]] void become_client(const char* path, char* const* argv, pid_t supervisor, int report_fd) {
  // The client never outlives its supervisor: if the supervisor is killed, the client is asked to
  // stop the way logout asks it, so it still closes cleanly.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != supervisor) _exit(0);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(path, argv);
  const int error = errno;
  ssize_t ignored = write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// The GIO calls the give-up notification needs, looked up when it is sent: the supervisor does not
// load the library while it waits.
struct Gio {
  using BusGetSync = void* (*)(int bus_type, void* cancellable, void** error);
  using VariantNewParsed = void* (*)(const char* format, ...);
  using CallSync = void* (*)(void* connection, const char* name, const char* path, const char* interface,
                             const char* method, void* parameters, const void* reply_type, int flags,
                             int timeout_ms, void* cancellable, void** error);
  using Unref = void (*)(void*);
  using ErrorFree = void (*)(void*);

  BusGetSync bus_get_sync;
  VariantNewParsed variant_new_parsed;
  CallSync call_sync;
  Unref object_unref;
  Unref variant_unref;
  ErrorFree error_free;

  static bool load(Gio& gio) {
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    gio.bus_get_sync = reinterpret_cast<BusGetSync>(dlsym(library, "g_bus_get_sync"));
    gio.variant_new_parsed = reinterpret_cast<VariantNewParsed>(dlsym(library, "g_variant_new_parsed"));
    gio.call_sync = reinterpret_cast<CallSync>(dlsym(library, "g_dbus_connection_call_sync"));
    gio.object_unref = reinterpret_cast<Unref>(dlsym(library, "g_object_unref"));
    gio.variant_unref = reinterpret_cast<Unref>(dlsym(library, "g_variant_unref"));
    gio.error_free = reinterpret_cast<ErrorFree>(dlsym(library, "g_error_free"));
    return gio.bus_get_sync && gio.variant_new_parsed && gio.call_sync && gio.object_unref &&
           gio.variant_unref && gio.error_free;
  }
};

constexpr int kSessionBus = 2;  // G_BUS_TYPE_SESSION
constexpr int kNotifyTimeoutMs = 5000;

}  // namespace

void announce_given_up() {
  Gio gio{};
  if (!Gio::load(gio)) return;
  void* error = nullptr;
  void* bus = gio.bus_get_sync(kSessionBus, nullptr, &error);
  if (!bus) {
    if (error) gio.error_free(error);
    return;
  }
  // No notification service on the bus: the line on standard error is all there is.
  void* reply = gio.call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      gio.variant_new_parsed("(%s, uint32 0, %s, %s, %s, @as [], {'urgency': <byte 2>}, -1)",
                             "Corlith Tessaly", "org.corlith.vigilo", "Corlith Tessaly has stopped",
                             "The client ended unexpectedly 5 times within 10 minutes and is not started "
                             "again. Alerts are not shown on this computer until it is started anew."),
      nullptr, 0, kNotifyTimeoutMs, nullptr, &error);
  if (reply) gio.variant_unref(reply);
  if (error) gio.error_free(error);
  gio.object_unref(bus);
}

bool start_client(char* const* argv) {
  install_handlers();
  const std::string path = client_path();
  // exec failures come back through a pipe that closes on a successful exec.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "corlith-tessaly: cannot start the client: %s\n", std::strerror(errno));
    return false;
  }
  // Stop signals wait until the client's pid is known, so none is lost between fork and record.
  const sigset_t stops = stop_signal_set();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &stops, &previous);
  const pid_t supervisor = getpid();
  const pid_t pid = fork();
  if (pid == 0) become_client(path.c_str(), argv, supervisor, report[1]);
  const int fork_error = errno;
  if (pid > 0) g_client = pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    std::fprintf(stderr, "corlith-tessaly: cannot start the client: %s\n", std::strerror(fork_error));
    return false;
  }
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    waitpid(pid, nullptr, 0);
    g_client = 0;
    std::fprintf(stderr, "corlith-tessaly: cannot start the client %s: %s\n", path.c_str(),
                 std::strerror(exec_error));
    return false;
  }
  return true;
}

ClientEnd wait_for_client() {
  const pid_t pid = g_client;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      g_client = 0;
      return {EndKind::Exited, 0};
    }
  }
  g_client = 0;
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const bool clean = signal_number == SIGTERM || signal_number == SIGINT || signal_number == SIGHUP;
    return {clean ? EndKind::CleanSignal : EndKind::OtherSignal, signal_number};
  }
  return {EndKind::Exited, WEXITSTATUS(status)};
}

bool stop_requested() { return g_stop_signal != 0; }

bool wait_unless_stopped(std::chrono::milliseconds delay) {
  // The stop signals are let through only inside pselect, so one that comes just before the wait
  // still ends it at once.
  const sigset_t stops = stop_signal_set();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &stops, &previous);
  auto remaining = delay;
  const auto due = SupervisorClock::now() + delay;
  while (!stop_requested() && remaining > std::chrono::milliseconds::zero()) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(remaining.count() / 1000);
    timeout.tv_nsec = static_cast<long>(remaining.count() % 1000) * 1000000L;
    pselect(0, nullptr, nullptr, nullptr, &timeout, &previous);
    remaining = std::chrono::duration_cast<std::chrono::milliseconds>(due - SupervisorClock::now());
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return !stop_requested();
}

}  // namespace vigilo
