// Reads a file as the client reads /etc/corlith-tessaly/alert-server at start-up, and says what the
// client would make of it: its lines on standard error, then the server on standard output and
// status 0, or status 1 where the client would not start. The built-in server is "built-in.example".

#include <cstdio>

#include "vigilo/alert_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: server_setting_check <file>\n");
    return 2;
  }
  const vigilo::ServerChoice choice =
      vigilo::choose_alert_server(vigilo::read_server_file(argv[1]), "built-in.example");
  for (const auto& line : choice.lines) std::fprintf(stderr, "%s\n", line.c_str());
  if (!choice.server) return 1;
  std::printf("%s\n", choice.server->c_str());
  return 0;
}
