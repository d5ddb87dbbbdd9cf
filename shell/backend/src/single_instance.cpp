#include "zarn/backend/single_instance.hpp"

namespace zarn::backend {

Result<void> SingleInstancePlugin::initialize(App& app) {
  const std::string& identifier = app.context().config.identifier;
  if (identifier.empty()) return make_error("single instance: the application has no identifier");
  return claim(app, identifier);
}

}  // namespace zarn::backend
