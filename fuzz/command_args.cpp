// A command's arguments arrive as any JSON a page sends. Beyond not crashing: the "name" argument is
// taken exactly when the body is an object whose "name" is a string, with that string's value; a byte
// payload is always refused; and a value the bridge sends back survives its own serialisation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "zarn/invoke.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  zarn::InvokeMessage raw{"alert_detected", "main", "main", bytes};
  FUZZ_CHECK(!zarn::string_arg(raw, "name").ok());

  // Parsed the way the command bridge parses a JSON body.
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  const zarn::InvokeMessage message{"alert_detected", "main", "main", body};
  const auto name = zarn::string_arg(message, "name");
  const bool expected = body.is_object() && body.contains("name") && body["name"].is_string();
  FUZZ_CHECK(name.ok() == expected);
  if (name.ok()) {
    FUZZ_CHECK(name.value() == body["name"].get<std::string>());
  } else {
    FUZZ_CHECK(name.error().message.find("`name`") != std::string::npos);
    FUZZ_CHECK(name.error().message.find("`alert_detected`") != std::string::npos);
  }

  // The bridge writes handler results with invalid UTF-8 replaced; what a page sent must come back whole.
  const std::string written = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  FUZZ_CHECK(nlohmann::json::parse(written) == body);
  return 0;
}
