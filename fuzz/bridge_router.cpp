// The command bridge takes requests from any page. Input, one field a line: the calling window's
// label, the method, the URL, then "Name: value" header lines up to an empty line, then the body.
// Against the program's real permission tables, beyond not crashing:
// - every request gets exactly one answer, and a handler sees at most one call;
// - a handler runs only for a command the plain reference check below allows for the request's
//   Origin, and only for a POST;
// - for a plain command URL, a POST with an acceptable body is dispatched exactly when the reference
//   check allows it, and refused with the refusal texts otherwise.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_adapter.hpp"
#include "check.hpp"
#include "vigilo/config.hpp"
#include "zarn/command_bridge.hpp"
#include "zarn/url.hpp"

namespace {

const zarn::PermissionAuthority& authority() {
  static const zarn::PermissionAuthority built = [] {
    std::vector<zarn::Manifest> manifests = zarn::shell_manifests();
    manifests.push_back(vigilo::app_manifest());
    auto created =
        zarn::PermissionAuthority::create(std::move(manifests), {vigilo::capability()}, std::string(zarn::kLocalOrigin));
    FUZZ_CHECK(created.ok());
    return std::move(created).value();
  }();
  return built;
}

std::string_view next_line(std::string_view& input) {
  const auto end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return line;
}

fuzz::BridgeCall parse_call(std::string_view input) {
  fuzz::BridgeCall call;
  call.window_label = std::string(next_line(input));
  call.method = std::string(next_line(input));
  call.url = std::string(next_line(input));
  while (!input.empty()) {
    const std::string_view line = next_line(input);
    if (line.empty()) {
      break;
    }
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (value.starts_with(' ')) {
      value.remove_prefix(1);
    }
    call.headers.emplace_back(std::string(name), std::string(value));
  }
  call.body = std::string(input);
  return call;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> first_header(const fuzz::BridgeCall& call, std::string_view name) {
  for (const auto& [key, value] : call.headers) {
    if (iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// The rule in its plainest form: the window is "main", the command is in the table, and the Origin,
// parsed, is exactly the application's own origin or exactly the alert server over https.
bool reference_allows(std::string_view command, std::string_view window, std::optional<std::string_view> origin) {
  if (!origin || window != "main" || !authority().allowed_commands().contains(command)) {
    return false;
  }
  const auto parsed = zarn::Url::parse(*origin);
  if (!parsed) {
    return false;
  }
  if (parsed->scheme() == "zarn" && parsed->host() == "localhost" && !parsed->port()) {
    return true;
  }
  const std::string_view server = vigilo::alert_server();
  const auto colon = server.rfind(':');
  const std::string_view host = server.substr(0, colon);
  const std::uint16_t port =
      colon == std::string_view::npos ? 443 : static_cast<std::uint16_t>(std::stoi(std::string(server.substr(colon + 1))));
  return parsed->scheme() == "https" && parsed->host() == host && parsed->port() == port;
}

// The command of a URL with nothing to decode or normalise, or nothing.
std::optional<std::string_view> plain_command(std::string_view url) {
  constexpr std::string_view kBase = "ipc://localhost/";
  if (!url.starts_with(kBase) || url.size() == kBase.size()) {
    return std::nullopt;
  }
  const std::string_view command = url.substr(kBase.size());
  for (const char c : command) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-' && c != ':') {
      return std::nullopt;
    }
  }
  return command;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::BridgeCall call = parse_call(std::string_view(reinterpret_cast<const char*>(data), size));
  const fuzz::BridgeOutcome outcome = fuzz::route_bridge_call(call, authority());
  FUZZ_CHECK(outcome.responses.size() == 1);
  FUZZ_CHECK(outcome.dispatched.size() <= 1);
  const zarn::HttpResponse& response = outcome.responses.front();
  const auto origin = first_header(call, "Origin");

  if (!outcome.dispatched.empty()) {
    const zarn::InvokeMessage& message = outcome.dispatched.front();
    FUZZ_CHECK(call.method == "POST");
    FUZZ_CHECK(reference_allows(message.command, call.window_label, origin));
    FUZZ_CHECK(message.window_label == call.window_label);
    FUZZ_CHECK(response.status == 200);
  }

  const auto command = plain_command(call.url);
  if (call.method != "POST" || !command || call.body.size() > zarn::kMaxBridgeBodySize) {
    return 0;
  }
  const std::string body = text(response.body);
  if (reference_allows(*command, call.window_label, origin)) {
    // Allowed: dispatched, unless the body is not the JSON it claims to be.
    FUZZ_CHECK(!outcome.dispatched.empty() || body.starts_with("invalid JSON arguments for command "));
  } else {
    FUZZ_CHECK(outcome.dispatched.empty());
    FUZZ_CHECK(response.status == 400);
    FUZZ_CHECK(body == (origin ? "Command " + std::string(*command) + " not allowed by ACL"
                               : std::string("missing Origin header")));
  }
  return 0;
}
