#include <csignal>

#include "process.hpp"

namespace vigilo {

void prepare_process() {
  // Standard output may be a pipe whose reader went away; losing a log line must not end the
  // program that watches for alerts.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vigilo
