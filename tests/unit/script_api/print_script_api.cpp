// Prints the page-side script texts as one JSON object, for the engine test beside this file.

#include <iostream>

#include <nlohmann/json.hpp>

#include "zarn/command_bridge.hpp"
#include "zarn/http.hpp"

int main() {
  std::cout << nlohmann::json{{"core", zarn::core_script_api(zarn::kBridgeBase)},
                              {"opener", zarn::opener_script_api()}}
                   .dump()
            << '\n';
  return 0;
}
