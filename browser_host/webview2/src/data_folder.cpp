#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "browser_host/webview2.hpp"
#include "zarn/utf16.hpp"

namespace browser_host {

std::wstring data_folder_path(std::string_view name) {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::wstring path;
  if (SUCCEEDED(result) && folder) path = std::wstring(folder) + L"\\" + zarn::utf8_to_units<wchar_t>(name);
  // The shell allocates the text even when the call fails.
  CoTaskMemFree(folder);
  return path;
}

}  // namespace browser_host
