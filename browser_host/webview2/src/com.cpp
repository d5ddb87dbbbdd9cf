#include "com.hpp"

#include <cstdio>
#include <utility>

#include "zarn/utf16.hpp"

namespace browser_host::webview2 {

bool to_utf8(std::wstring_view text, std::string& out) {
  auto converted = zarn::units_to_utf8_exact(text);
  out = converted ? std::move(*converted) : std::string();
  return converted.has_value();
}

// The host converts only its own texts this way; invalid bytes become replacement characters.
std::wstring to_utf16(std::string_view text) { return zarn::utf8_to_units<wchar_t>(text); }

std::string hresult_text(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

}  // namespace browser_host::webview2
