#include "vigilo/engine_policy.hpp"

#include <cstdio>

namespace vigilo {
namespace {

EnginePolicy& selected_policy() {
  static EnginePolicy policy;
  return policy;
}

// The first setting's word: true for the lenient one, false for the strict one, which is also what
// an unreadable or unknown setting gives, with a line. No setting at all is lenient.
bool lenient(const InstalledServerSettings& found, std::string_view lenient_word, std::string_view strict_word,
             std::string_view strict_meaning, std::vector<std::string>& lines) {
  for (const std::string& refusal : found.refusals) lines.push_back("corlith-tessaly: " + refusal);
  if (found.settings.empty()) return true;
  const ServerSetting& setting = found.settings.front();
  if (setting.unreadable.empty() && setting.value == lenient_word) return true;
  if (setting.unreadable.empty() && setting.value == strict_word) return false;
  const std::string why = setting.unreadable.empty()
                              ? "neither \"" + std::string(lenient_word) + "\" nor \"" + std::string(strict_word) + "\""
                              : setting.unreadable;
  lines.push_back("corlith-tessaly: " + setting.source + ": " + why + "; " + std::string(strict_meaning));
  return false;
}

}  // namespace

EnginePolicy choose_engine_policy(const InstalledServerSettings& sandbox, const InstalledServerSettings& tools) {
  EnginePolicy policy;
  if (!lenient(sandbox, kSandboxPreferred, kSandboxRequired, "requiring the page sandbox", policy.lines)) {
    policy.page_sandbox = zarn::PageSandbox::Required;
  }
  if (!lenient(tools, kToolsOn, kToolsOff, "turning the developer tools off", policy.lines)) {
    policy.developer_tools = zarn::DeveloperTools::Off;
  }
  return policy;
}

void select_engine_policy() {
  EnginePolicy policy = choose_engine_policy(read_installed_sandbox_settings(), read_installed_tools_settings());
  for (const std::string& line : policy.lines) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  selected_policy() = std::move(policy);
}

const EnginePolicy& engine_policy() { return selected_policy(); }

}  // namespace vigilo
