#include "body_reader.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "browser_host/gobject_ptr.hpp"

namespace browser_host {
namespace {

// A copy stuck on a lock some other thread held when it was made ends itself after this long.
constexpr unsigned kCopySeconds = 5;

struct PendingRead {
  GObjectPtr<WebKitURISchemeRequest> request;
  pid_t pid = -1;
  int fd = -1;
  std::vector<std::uint8_t> bytes;
  std::size_t limit = 0;
  BodyRead done;
};

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

[[noreturn]] void run_copy(WebKitURISchemeRequest* request, int fd, std::size_t limit) noexcept {
  // A crash must end this copy the plain way: handlers installed by the parent (or a sanitizer)
  // belong to a process that is not this one.
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGALRM, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  alarm(kCopySeconds);

  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::size_t total = 0;
  std::uint8_t chunk[16384];
  while (stream && total < limit) {
    const gssize got = g_input_stream_read(stream, chunk, std::min(sizeof chunk, limit - total), nullptr, nullptr);
    if (got < 0) _exit(2);
    if (got == 0) break;
    if (!write_all(fd, chunk, static_cast<std::size_t>(got))) _exit(3);
    total += static_cast<std::size_t>(got);
  }
  _exit(0);
}

void finish(PendingRead* read) {
  close(read->fd);
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(read->pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  const bool whole = reaped == read->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!whole) g_warning("a request body could not be read; the request is refused");
  BodyRead done = std::move(read->done);
  std::optional<std::vector<std::uint8_t>> body;
  if (whole) body = std::move(read->bytes);
  delete read;
  done(std::move(body));
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) noexcept {
  auto* read = static_cast<PendingRead*>(data);
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      // The copy never writes more than the limit; anything past it is not a body we asked for.
      const std::size_t room = read->limit - std::min(read->limit, read->bytes.size());
      read->bytes.insert(read->bytes.end(), chunk, chunk + std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    break;  // end of the stream, or an error: the copy has gone either way
  }
  try {
    finish(read);
  } catch (...) {
    g_warning("answering a request after reading its body failed");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void read_body_apart(WebKitURISchemeRequest* request, std::size_t limit, BodyRead done) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    done(std::nullopt);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    run_copy(request, fds[1], limit);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    done(std::nullopt);
    return;
  }
  g_unix_set_fd_nonblocking(fds[0], TRUE, nullptr);
  auto* read = new PendingRead{GObjectPtr<WebKitURISchemeRequest>::ref(request), pid, fds[0], {}, limit,
                               std::move(done)};
  g_unix_fd_add(fds[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_readable, read);
}

}  // namespace browser_host
