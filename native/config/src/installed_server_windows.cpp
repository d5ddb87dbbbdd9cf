#include "vigilo/alert_server.hpp"
#include "vigilo/engine_policy.hpp"

#include <windows.h>

#include <string>

#include "zarn/utf16.hpp"

namespace vigilo {
namespace {

// Both under HKLM, which only administrators can write: the policy (the ADMX template sets it)
// wins over the value the installer wrote from its ALERT_SERVER property.
constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Corlith\\Tessaly Web Client";
constexpr const wchar_t* kInstalledKey = L"SOFTWARE\\Corlith\\Tessaly Web Client";
constexpr const wchar_t* kValueName = L"AlertServer";

std::string value_source(const wchar_t* key, const wchar_t* name) {
  return "HKLM\\" + zarn::units_to_utf8<wchar_t>(key) + "\\" + zarn::units_to_utf8<wchar_t>(name);
}

// The value as a setting; nothing where the key or the value does not exist. A value of another
// type than a string is kept as a setting the check refuses, so the administrator hears of it.
void read_value(const wchar_t* key, InstalledServerSettings& found) {
  const std::string source = value_source(key, kValueName);
  DWORD type = 0;
  DWORD bytes = 0;
  LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, key, kValueName, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return;
  if (status != ERROR_SUCCESS) {
    found.settings.push_back(ServerSetting{source, "", "cannot be read (error " + std::to_string(status) + ")"});
    return;
  }
  if (type != REG_SZ) {
    found.settings.push_back(ServerSetting{source, "", "not a string value (REG_SZ); give the alert server as host[:port]"});
    return;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  status = RegGetValueW(HKEY_LOCAL_MACHINE, key, kValueName, RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
  if (status != ERROR_SUCCESS) {
    found.settings.push_back(ServerSetting{source, "", "cannot be read (error " + std::to_string(status) + ")"});
    return;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  found.settings.push_back(ServerSetting{source, zarn::units_to_utf8<wchar_t>(text)});
}

// A switch of the ADMX template (a DWORD, 1 or 0) in the words engine_policy.hpp reads; nothing
// where the value does not exist.
InstalledServerSettings read_switch(const wchar_t* name, std::string_view one, std::string_view zero) {
  InstalledServerSettings found;
  const std::string source = value_source(kPolicyKey, name);
  DWORD value = 0;
  DWORD bytes = sizeof value;
  const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, kPolicyKey, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return found;
  if (status != ERROR_SUCCESS) {
    found.settings.push_back(ServerSetting{source, "", "cannot be read as a DWORD (error " + std::to_string(status) + ")"});
  } else if (value == 1 || value == 0) {
    found.settings.push_back(ServerSetting{source, std::string(value == 1 ? one : zero)});
  } else {
    found.settings.push_back(ServerSetting{source, "", "neither 1 nor 0"});
  }
  return found;
}

}  // namespace

void show_start_failure(const std::string& line) {
  const std::string text = "Corlith Tessaly Web Client cannot start: the alert server set for this computer is not valid. "
                           "Please tell your IT department.\n\n" + line;
  (void)MessageBoxW(nullptr, zarn::utf8_to_units<wchar_t>(text).c_str(), L"Corlith Tessaly Web Client",
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The runtime's renderer is sandboxed whatever the host asks; there is nothing to require.
InstalledServerSettings read_installed_sandbox_settings() { return {}; }

InstalledServerSettings read_installed_tools_settings() {
  return read_switch(L"DeveloperTools", kToolsOn, kToolsOff);
}

InstalledServerSettings read_installed_server_settings() {
  InstalledServerSettings found;
  read_value(kPolicyKey, found);
  read_value(kInstalledKey, found);
  return found;
}

}  // namespace vigilo
