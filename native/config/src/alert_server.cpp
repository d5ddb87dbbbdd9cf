#include "vigilo/alert_server.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vigilo/config.hpp"

namespace vigilo {
namespace detail {
std::string_view trusted_certificate_pem();
}  // namespace detail

namespace {

// Set once by select_alert_server_or_exit, before any other thread starts; read-only afterwards.
std::string& selected_server() {
  static std::string server = origin_form(VIGILO_ALERT_SERVER);
  return server;
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One label of a host name: letters, digits and inner '-', at most 63 characters.
bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (!is_lower_alnum(label.front()) || !is_lower_alnum(label.back())) return false;
  for (const char c : label) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_host_name(std::string_view host) {
  if (host.size() > 253) return false;
  while (true) {
    const auto dot = host.find('.');
    if (!is_label(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

bool is_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(std::string(port)) <= 65535;
}

// A value as one printable line, whatever it holds.
std::string printable(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) c = '?';
  }
  return line;
}

}  // namespace

std::string_view alert_server() { return selected_server(); }

std::string origin_form(std::string_view server) {
  constexpr std::string_view kDefaultPort = ":443";
  if (server.ends_with(kDefaultPort)) server.remove_suffix(kDefaultPort.size());
  return std::string(server);
}

std::optional<std::string> alert_server_refusal(std::string_view value) {
  const auto colon = value.rfind(':');
  const std::string_view host = value.substr(0, colon);
  bool upper = false;
  bool control = false;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) control = true;
  }
  for (const char c : host) upper = upper || (c >= 'A' && c <= 'Z');

  if (value.empty()) return "it is empty";
  if (value.front() == '-') return "it starts with '-', like an option";
  if (control) return "it contains a space or a control character";
  if (value.find("://") != std::string_view::npos) return "it has a scheme; give the host alone";
  if (value.find('/') != std::string_view::npos) return "it has a path; give the host alone";
  if (host.find(':') != std::string_view::npos) return "it has more than one ':'";
  if (colon != std::string_view::npos && !is_port(value.substr(colon + 1))) {
    return "the port is not a number from 1 to 65535";
  }
  // Browsers compare origins in lower case: an upper-case host would match no page.
  if (upper) return "it has upper-case letters; write the host in lower case";
  if (!is_host_name(host)) return "it is not a host name (letters, digits, '-' and dots)";
  return std::nullopt;
}

ServerChoice choose_alert_server(const InstalledServerSettings& installed, std::string_view built_in) {
  ServerChoice choice;
  for (const std::string& refusal : installed.refusals) choice.lines.push_back("corlith-tessaly: " + refusal);
  if (installed.settings.empty()) {
    choice.server = std::string(built_in);
    return choice;
  }
  const ServerSetting& setting = installed.settings.front();
  if (!setting.unreadable.empty()) {
    choice.lines.push_back("corlith-tessaly: " + setting.source + ": " + setting.unreadable);
  } else if (auto reason = alert_server_refusal(setting.value)) {
    choice.lines.push_back("corlith-tessaly: " + setting.source + ": not an alert server host[:port]: \"" +
                           printable(setting.value) + "\": " + *reason);
  } else {
    choice.server = setting.value;
  }
  return choice;
}

void select_alert_server_or_exit() {
  // A test build trusts a certificate for its compiled-in server only: it must never be pointed at
  // another one, so it does not even look.
  if (!detail::trusted_certificate_pem().empty()) return;
  ServerChoice choice = choose_alert_server(read_installed_server_settings(), VIGILO_ALERT_SERVER);
  for (const std::string& line : choice.lines) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (!choice.server) {
    show_start_failure(choice.lines.back());
    std::exit(1);
  }
  selected_server() = origin_form(*choice.server);
}

}  // namespace vigilo
