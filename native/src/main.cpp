#include <csignal>

#include "application.hpp"

int main() {
  // Standard output may be a pipe whose reader went away; losing a log line must not end the
  // program that watches for alerts.
  std::signal(SIGPIPE, SIG_IGN);
  return vigilo::run();
}
