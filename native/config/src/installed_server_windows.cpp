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

// A key under HKLM, always in the 64-bit view: the ADMX template and the installer write there, and
// a build of another bitness would otherwise read a view of its own that holds neither.
class MachineKey {
 public:
  MachineKey() = default;
  MachineKey(const MachineKey&) = delete;
  MachineKey& operator=(const MachineKey&) = delete;
  ~MachineKey() {
    if (m_handle) RegCloseKey(m_handle);
  }

  LSTATUS open(const wchar_t* key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &m_handle);
  }
  HKEY get() const { return m_handle; }

 private:
  HKEY m_handle = nullptr;
};

bool absent(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

std::string read_error(LSTATUS status) { return "cannot be read (error " + std::to_string(status) + ")"; }

// A policy text box keeps the space typed after the name; the ends are not part of a host name.
std::wstring trim_spaces(std::wstring text) {
  const auto first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

// The value as a setting; nothing where the key or the value does not exist. A value of another
// type than a string is kept as a setting the check refuses, so the administrator hears of it.
void read_value(const wchar_t* key, InstalledServerSettings& found) {
  const std::string source = value_source(key, kValueName);
  MachineKey opened;
  LSTATUS status = opened.open(key);
  if (absent(status)) return;
  DWORD type = 0;
  DWORD bytes = 0;
  if (status == ERROR_SUCCESS) {
    status = RegGetValueW(opened.get(), nullptr, kValueName, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes);
  }
  if (absent(status)) return;
  if (status != ERROR_SUCCESS) {
    found.settings.push_back(ServerSetting{source, "", read_error(status)});
    return;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    found.settings.push_back(
        ServerSetting{source, "", "not a string value (REG_SZ or REG_EXPAND_SZ); give the alert server as host[:port]"});
    return;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  status = RegGetValueW(opened.get(), nullptr, kValueName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                        nullptr, text.data(), &bytes);
  if (status != ERROR_SUCCESS) {
    found.settings.push_back(ServerSetting{source, "", read_error(status)});
    return;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  if (type == REG_EXPAND_SZ) {
    // The size asked for counts the terminating null; the text given back does not.
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    std::wstring expanded(needed, L'\0');
    if (needed == 0 || ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) != needed) {
      found.settings.push_back(ServerSetting{source, "", "cannot be expanded (error " + std::to_string(GetLastError()) + ")"});
      return;
    }
    expanded.resize(needed - 1);
    text = std::move(expanded);
  }
  found.settings.push_back(ServerSetting{source, zarn::units_to_utf8<wchar_t>(trim_spaces(std::move(text)))});
}

// A switch of the ADMX template (a DWORD, 1 or 0) in the words engine_policy.hpp reads; nothing
// where the value does not exist.
InstalledServerSettings read_switch(const wchar_t* name, std::string_view one, std::string_view zero) {
  InstalledServerSettings found;
  const std::string source = value_source(kPolicyKey, name);
  DWORD value = 0;
  DWORD bytes = sizeof value;
  MachineKey opened;
  LSTATUS status = opened.open(kPolicyKey);
  if (status == ERROR_SUCCESS) status = RegGetValueW(opened.get(), nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes);
  if (absent(status)) return found;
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
