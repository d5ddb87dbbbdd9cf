#include "vigilo/alert_server.hpp"
#include "vigilo/engine_policy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vigilo {
namespace {

// Written by the Debian package's configuration question (packaging/debian/config and postinst).
constexpr const char* kServerFile = "/etc/corlith-tessaly/alert-server";
// Written the same way from the questions on the page sandbox and the developer tools.
constexpr const char* kSandboxFile = "/etc/corlith-tessaly/page-sandbox";
constexpr const char* kToolsFile = "/etc/corlith-tessaly/developer-tools";
// A host[:port] is far shorter; a longer file is read this far and then refused by the check.
constexpr std::size_t kMaxFileBytes = 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

InstalledServerSettings read_server_file(const std::string& path) {
  return read_setting_file(path, "using the built-in alert server");
}

InstalledServerSettings read_setting_file(const std::string& path, std::string_view instead) {
  InstalledServerSettings found;
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      found.refusals.push_back("ignoring " + path + ": " + std::strerror(errno) + "; " + std::string(instead));
    }
    return found;
  }
  // Checked on the file that was opened, so it cannot be swapped between the check and the read.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    found.refusals.push_back("ignoring " + path +
                             ": it must be a file owned by root that neither its group nor others can write; " +
                             std::string(instead));
    return found;
  }
  std::string value;
  char buffer[256];
  while (value.size() < kMaxFileBytes) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    value.append(buffer, static_cast<std::size_t>(got));
  }
  // The file is one line; its line end is not part of the value.
  if (value.ends_with('\n')) value.pop_back();
  found.settings.push_back(ServerSetting{path, std::move(value)});
  return found;
}

InstalledServerSettings read_installed_server_settings() { return read_server_file(kServerFile); }

InstalledServerSettings read_installed_sandbox_settings() {
  return read_setting_file(kSandboxFile, "the page sandbox is used where it can start");
}

InstalledServerSettings read_installed_tools_settings() {
  return read_setting_file(kToolsFile, "the developer tools stay on");
}

void show_start_failure(const std::string&) {}

}  // namespace vigilo
