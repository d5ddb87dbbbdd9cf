#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "browser_host/webview2.hpp"

namespace browser_host {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

}  // namespace

std::wstring data_folder_path(std::string_view name) {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::wstring path;
  if (SUCCEEDED(result) && folder) path = std::wstring(folder) + L"\\" + widen(name);
  // The shell allocates the text even when the call fails.
  CoTaskMemFree(folder);
  return path;
}

}  // namespace browser_host
