#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "browser_host/browser.hpp"

extern char** environ;

namespace browser_host {
namespace {

// The variables WebKitGTK documents for debugging and for loosening its sandbox. Each hands whoever
// started the client a way into the alert page: an inspector port that any local user of the
// machine can connect to and drive the page from, a web process without its sandbox or with extra
// permissions inside it, a library loaded into every web process.
constexpr std::string_view kNames[] = {
    "WEBKIT_INSPECTOR_SERVER",
    "WEBKIT_INSPECTOR_HTTP_SERVER",
    "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS",
    "WEBKIT_FORCE_SANDBOX",
    "WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX",
    "WEBKIT_ENABLE_DBUS_PROXY_LOGGING",
    "WEBKIT_INJECTED_BUNDLE_PATH",
    "WEBKIT_DEBUG",
    "WEBKIT_SAMPLE_MEMORY",
};
// JavaScriptCore takes its tuning and debugging options from variables named so.
constexpr std::string_view kPrefix = "JSC_";

bool is_override(std::string_view name) {
  if (name.starts_with(kPrefix)) return true;
  for (const std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> remove_engine_overrides() {
  // Collected first: unsetenv changes the array being read.
  std::vector<std::string> found;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (is_override(name) && std::ranges::find(found, name) == found.end()) found.emplace_back(name);
  }
  for (const std::string& name : found) ::unsetenv(name.c_str());
  return found;
}

}  // namespace browser_host
