#pragma once

// Text between the shell's UTF-8 and the UTF-16 of platform interfaces that speak it (Windows' wide
// strings among them). Written once, portable, so the rules for broken text are the same everywhere
// and can be tested without the platform.

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Each ill-formed part of the input (the longest start of a sequence that could still have been
// valid, or a stray byte) becomes one U+FFFD, as the web's own decoder does.
std::u16string utf8_to_utf16(std::string_view text);

// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Nothing for text with an unpaired surrogate: for input that must arrive whole or not at all.
std::optional<std::string> utf16_to_utf8_exact(std::u16string_view text);

// The same for strings of any other 16-bit code unit, such as Windows' wchar_t.
template <class Unit>
  requires(sizeof(Unit) == sizeof(char16_t))
std::basic_string<Unit> utf8_to_units(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::basic_string<Unit>(units.begin(), units.end());
}

template <class Unit>
  requires(sizeof(Unit) == sizeof(char16_t))
std::string units_to_utf8(std::basic_string_view<Unit> text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

template <class Unit>
  requires(sizeof(Unit) == sizeof(char16_t))
std::optional<std::string> units_to_utf8_exact(std::basic_string_view<Unit> text) {
  return utf16_to_utf8_exact(std::u16string(text.begin(), text.end()));
}

}  // namespace zarn
