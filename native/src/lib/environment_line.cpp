#include "application.hpp"

namespace vigilo {

std::string ignored_environment_line(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string line = "corlith-tessaly: ignoring the browser engine's debugging and sandbox settings in the environment "
                     "(only this computer's policy sets them):";
  for (const std::string& name : names) line += " " + name;
  return line;
}

}  // namespace vigilo
