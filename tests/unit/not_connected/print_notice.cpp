// Prints the script the host hands the not-connected page, for the page's own test.
#include <chrono>
#include <cstdio>
#include <string>

#include "zarn/page_recovery.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: print_notice SERVER REASON RETRY_MS\n");
    return 2;
  }
  const std::string script =
      zarn::not_connected_script({argv[1], argv[2], std::chrono::milliseconds(std::stoll(argv[3]))});
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
