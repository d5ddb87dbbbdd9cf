#pragma once

// Text at the edge of the Win32 interface: the shell speaks UTF-8, Windows UTF-16.

#include <windows.h>

#include <string>
#include <string_view>

#include "zarn/context.hpp"

namespace zarn {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);
// Invalid UTF-16 becomes U+FFFD.
std::string narrow(std::wstring_view text);
// The system's description of an error code, without its line end.
std::string system_error_text(DWORD code);

// A new icon holding a copy of the pixels; nullptr for an empty or inconsistent icon. The caller owns
// it (DestroyIcon).
HICON icon_from_pixels(const Icon& icon);

}  // namespace zarn
