#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser_host/browser.hpp"
#include "zarn/utf16.hpp"

namespace browser_host {
namespace {

// The loader reads its overrides from variables named so (the browser folder, the profile folder,
// the channel, and arguments appended to ours, a remote-debugging port among them); Windows compares
// names without regard to case.
constexpr std::wstring_view kPrefix = L"WEBVIEW2_";

bool is_override(std::wstring_view name) {
  if (name.size() < kPrefix.size()) return false;
  return CompareStringOrdinal(name.data(), static_cast<int>(kPrefix.size()), kPrefix.data(),
                              static_cast<int>(kPrefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::vector<std::string> remove_engine_overrides() {
  // Collected first: removing a variable changes the block being read.
  std::vector<std::wstring> found;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      // Entries such as "=C:=C:\\dir" (each drive's folder) have no name before their first '='.
      const std::wstring_view text(entry);
      const std::wstring_view name = text.substr(0, text.find(L'=', 1));
      if (is_override(name) && std::ranges::find(found, name) == found.end()) found.emplace_back(name);
    }
    FreeEnvironmentStringsW(block);
  }
  std::vector<std::string> names;
  for (const std::wstring& name : found) {
    (void)SetEnvironmentVariableW(name.c_str(), nullptr);
    names.push_back(zarn::units_to_utf8<wchar_t>(name));
  }
  return names;
}

}  // namespace browser_host
