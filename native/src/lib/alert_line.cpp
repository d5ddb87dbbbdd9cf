#include <string>
#include <string_view>

#include "application.hpp"
#include "state_log.hpp"

namespace vigilo {

std::string alert_log_line(std::string_view name) { return "[VigiloGuard] Alert: " + single_line(name) + "\n"; }

}  // namespace vigilo
