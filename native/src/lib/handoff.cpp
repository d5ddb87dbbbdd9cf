#include "handoff.hpp"

#include "application.hpp"

namespace vigilo {

void on_handoff(zarn::App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  (void)bring_forward(app);
}

}  // namespace vigilo
