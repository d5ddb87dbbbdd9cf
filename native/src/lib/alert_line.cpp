#include <string>
#include <string_view>

#include "application.hpp"

namespace vigilo {

std::string alert_log_line(std::string_view name) {
  std::string line = "[VigiloGuard] Alert: ";
  line.reserve(line.size() + name.size() + 1);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    const auto third = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 2]) : 0;
    if (byte < 0x20 || byte == 0x7f) {
      line += ' ';
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // C1 controls, NEL among them.
      line += ' ';
      i += 1;
    } else if (byte == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) {
      // The line and paragraph separators.
      line += ' ';
      i += 2;
    } else {
      line += name[i];
    }
  }
  line += '\n';
  return line;
}

}  // namespace vigilo
