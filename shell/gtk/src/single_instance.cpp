// The single-instance add-on over POSIX and GLib. A lock file held with flock says that a copy runs
// (the kernel frees it when that copy dies, however it dies); a Unix stream socket beside it carries
// the messages of later launches to that copy, whose main loop reads them without ever blocking.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <thread>
#include <utility>

#include "window_impl.hpp"
#include "browser_host/guarded.hpp"
#include "zarn/app.hpp"
#include "zarn/backend/single_instance.hpp"
#include "zarn/handoff.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// How long a later launch waits for the running copy to answer its message.
constexpr time_t kAnswerTimeoutSeconds = 10;
// A peer that connects and then stalls is dropped after this long.
constexpr guint kPeerTimeoutMs = 2000;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

std::string errno_text() { return std::strerror(errno); }

// $XDG_RUNTIME_DIR belongs to the user alone. Without it we make our own folder and accept it only
// when nobody else could have made or changed it.
Result<std::string> runtime_dir(const std::string& identifier) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && dir[0] == '/') {
    return std::string(dir);
  }
  std::string dir = "/tmp/" + identifier + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create " + dir + ": " + errno_text());
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 07777) != 0700) {
    return make_error(dir + " is not a private folder of this user");
  }
  return dir;
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return make_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::vector<std::uint8_t> handoff_frame() {
  std::error_code error;
  std::string cwd = std::filesystem::current_path(error).string();
  return handoff::encode_frame(handoff::encode(cwd, own_arguments()));
}

enum class Delivery { Answered, Unreachable };

// One attempt to hand this launch over to the running copy.
Delivery hand_over(const sockaddr_un& address, const std::vector<std::uint8_t>& frame) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Delivery::Unreachable;
  timeval timeout{kAnswerTimeoutSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Delivery::Unreachable;
  }
  for (std::size_t sent = 0; sent < frame.size();) {
    ssize_t n = ::send(fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Delivery::Unreachable;
    sent += static_cast<std::size_t>(n);
  }
  std::uint8_t answer = 0;
  ssize_t n;
  do {
    n = ::recv(fd.get(), &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return Delivery::Answered;
  // The whole message went out to a copy that is alive but slow: it is running, so this launch
  // ends as if answered rather than starting a second copy.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Delivery::Answered;
  // Closed unanswered: that copy went away or refused us.
  return Delivery::Unreachable;
}

// The first copy's side: owns the lock for its life, accepts later launches on the main loop.
class Listener {
 public:
  Listener(UniqueFd lock, UniqueFd socket, std::string socket_path, std::weak_ptr<App::Impl> app,
           HandoffCallback callback)
      : m_lock(std::move(lock)),
        m_socket(std::move(socket)),
        m_socket_path(std::move(socket_path)),
        m_app(std::move(app)),
        m_callback(std::move(callback)) {
    m_accept_source = g_unix_fd_add(m_socket.get(), G_IO_IN, &Listener::on_accept, this);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  ~Listener() {
    while (!m_peers.empty()) drop(m_peers.front());
    g_source_remove(m_accept_source);
    // Still holding the lock, so no newer copy can have put its own socket here.
    ::unlink(m_socket_path.c_str());
  }

 private:
  struct Peer {
    Listener* owner = nullptr;
    UniqueFd fd;
    std::vector<std::uint8_t> buffer;
    guint watch = 0;
    guint timer = 0;
  };

  static gboolean on_accept(gint, GIOCondition, gpointer data) noexcept {
    auto* self = static_cast<Listener*>(data);
    browser_host::guarded("accepting a later launch", [self] { self->accept_all(); });
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) noexcept {
    auto* peer = static_cast<Peer*>(data);
    try {
      peer->owner->read_from(*peer);
    } catch (...) {
      peer->owner->drop(*peer);
    }
    return G_SOURCE_CONTINUE;  // drop() has already removed the source when it is done
  }

  static gboolean on_timeout(gpointer data) noexcept {
    auto* peer = static_cast<Peer*>(data);
    peer->timer = 0;  // this source ends with the return below
    peer->owner->drop(*peer);
    return G_SOURCE_REMOVE;
  }

  void accept_all() {
    for (;;) {
      UniqueFd fd(::accept4(m_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: all taken; anything else: try again on the next wake-up
      }
      ucred credentials{};
      socklen_t size = sizeof credentials;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
          credentials.uid != ::getuid()) {
        continue;  // another user's process: closed unanswered
      }
      Peer& peer = m_peers.emplace_back();
      peer.owner = this;
      peer.fd = std::move(fd);
      peer.watch = g_unix_fd_add(peer.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 &Listener::on_readable, &peer);
      peer.timer = g_timeout_add(kPeerTimeoutMs, &Listener::on_timeout, &peer);
    }
  }

  // Reads no more than the frame announces, so a peer can make us hold at most one bounded frame.
  void read_from(Peer& peer) {
    for (;;) {
      const handoff::FrameCheck frame = handoff::check_frame(peer.buffer);
      switch (frame.state) {
        case handoff::FrameState::OtherTag:
          return answer_and_drop(peer);
        case handoff::FrameState::Refused:
          return drop(peer);
        case handoff::FrameState::Complete:
          return deliver(peer, frame.size);
        case handoff::FrameState::Incomplete:
          break;
      }
      const std::size_t wanted = frame.size;
      std::size_t have = peer.buffer.size();
      peer.buffer.resize(wanted);
      ssize_t n = ::read(peer.fd.get(), peer.buffer.data() + have, wanted - have);
      peer.buffer.resize(have + static_cast<std::size_t>(n > 0 ? n : 0));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return drop(peer);  // end of stream or error before a whole frame
    }
  }

  void deliver(Peer& peer, std::size_t frame_size) {
    auto data = std::span<const std::uint8_t>(peer.buffer)
                    .subspan(handoff::kFrameHeaderSize, frame_size - handoff::kFrameHeaderSize);
    Result<handoff::Message> message = handoff::decode(data);
    std::shared_ptr<App::Impl> app = m_app.lock();
    if (message && app && m_callback) {
      App handle(app);
      browser_host::guarded("the handoff callback",
                            [&] { m_callback(handle, std::move(message->args), std::move(message->cwd)); });
    }
    answer_and_drop(peer);
  }

  void answer_and_drop(Peer& peer) {
    const std::uint8_t answer = 1;
    [[maybe_unused]] ssize_t n = ::send(peer.fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(peer);
  }

  void drop(Peer& peer) {
    if (peer.watch != 0) g_source_remove(peer.watch);
    if (peer.timer != 0) g_source_remove(peer.timer);
    m_peers.remove_if([&](const Peer& p) { return &p == &peer; });
  }

  UniqueFd m_lock;  // declared first: released last
  UniqueFd m_socket;
  std::string m_socket_path;
  std::weak_ptr<App::Impl> m_app;
  HandoffCallback m_callback;
  guint m_accept_source = 0;
  std::list<Peer> m_peers;  // list: each peer stays where its sources point
};

class SingleInstance final : public backend::SingleInstancePlugin {
 public:
  using SingleInstancePlugin::SingleInstancePlugin;

 private:
  Result<void> claim(App& app, const std::string& identifier) override {
    Result<std::string> dir = runtime_dir(identifier);
    if (!dir) return make_error("single instance: " + dir.error().message);
    const std::string lock_path = *dir + "/" + identifier + "-sim";
    const std::string socket_path = *dir + "/" + identifier + "-sic";
    Result<sockaddr_un> address = socket_address(socket_path);
    if (!address) return make_error("single instance: " + address.error().message);

    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return make_error("single instance: cannot open " + lock_path + ": " + errno_text());

    const auto deadline = std::chrono::steady_clock::now() + kReachRetry;
    std::vector<std::uint8_t> frame;
    for (;;) {
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        return listen(app, std::move(lock), socket_path, *address);
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return make_error("single instance: cannot lock " + lock_path + ": " + errno_text());
      }
      if (frame.empty()) frame = handoff_frame();
      if (hand_over(*address, frame) == Delivery::Answered) app.cleanup_and_exit(0);
      // Neither the lock nor an answer for this long: run as a copy of our own, one that can
      // neither hand over nor be handed to.
      if (std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(kRetryPause);
    }
  }

  // Listens at once: later launches wait in the backlog until the main loop runs.
  Result<void> listen(App& app, UniqueFd lock, const std::string& path, const sockaddr_un& address) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return make_error("single instance: cannot replace " + path + ": " + errno_text());
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
      return make_error("single instance: cannot listen on " + path + ": " + errno_text());
    }
    app.impl()->adopt(std::make_shared<Listener>(std::move(lock), std::move(socket), path, app.impl(),
                                                 std::move(m_callback)));
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> single_instance(HandoffCallback callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace zarn
