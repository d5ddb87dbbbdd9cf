#pragma once

// What an administrator sets for the embedded browser beside the alert server, in the same places
// only an administrator can write: whether the page sandbox is required, and whether the developer
// tools (with the engine's own context menu) are off. Without a setting the client behaves as a
// browser would: sandboxed where the sandbox can start, tools on. Unlike the alert server these are
// read by test builds too: they only ever take something away.

#include <string>
#include <string_view>
#include <vector>

#include "vigilo/alert_server.hpp"
#include "zarn/context.hpp"

namespace vigilo {

struct EnginePolicy {
  zarn::PageSandbox page_sandbox = zarn::PageSandbox::Preferred;
  zarn::DeveloperTools developer_tools = zarn::DeveloperTools::On;
  // For standard error: each setting refused, and what was taken instead.
  std::vector<std::string> lines;
};

// The words a setting may hold. A setting with any other text takes the stricter choice (sandbox
// required, tools off) and a line names its source and value.
inline constexpr std::string_view kSandboxRequired = "required";
inline constexpr std::string_view kSandboxPreferred = "preferred";
inline constexpr std::string_view kToolsOn = "on";
inline constexpr std::string_view kToolsOff = "off";

// What start-up makes of the places found (each most binding first, as read_installed_* gives them).
EnginePolicy choose_engine_policy(const InstalledServerSettings& sandbox, const InstalledServerSettings& tools);

// This platform's places. On Windows the policy values are DWORDs (1 required / 1 on), given here in
// the words above.
InstalledServerSettings read_installed_sandbox_settings();
InstalledServerSettings read_installed_tools_settings();

// Settles engine_policy() for the rest of the run, printing its lines; called once at start-up,
// before any thread.
void select_engine_policy();
const EnginePolicy& engine_policy();

}  // namespace vigilo
