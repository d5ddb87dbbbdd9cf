#include <cstdio>

#include "application.hpp"
#include "browser_host/browser.hpp"
#include "process.hpp"

int main() {
  vigilo::prepare_process();
  // First of all, while no other thread reads the environment and before the engine has read it.
  const std::string ignored = vigilo::ignored_environment_line(browser_host::remove_engine_overrides());
  if (!ignored.empty()) {
    std::fprintf(stderr, "%s\n", ignored.c_str());
    std::fflush(stderr);
  }
  return vigilo::run(browser_host::runtime_name());
}
