#pragma once

#include <string>
#include <vector>

#include "zarn/app.hpp"

namespace vigilo {

// Runs in the running copy when the program is launched again: brings the main window forward,
// restored and focused. The launch's arguments and working directory are not used.
void on_handoff(zarn::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace vigilo
