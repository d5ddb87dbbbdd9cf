#include "zarn/utf16.hpp"

#include <cstdint>

namespace zarn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
    return;
  }
  code_point -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (code_point >> 10));
  out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

bool high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks the code points of UTF-16 text; an unpaired surrogate comes out as itself, for the caller to
// judge.
template <class Each>
void each_code_point(std::u16string_view text, Each&& each) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (high_surrogate(unit) && i + 1 < text.size() && low_surrogate(text[i + 1])) {
      each(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      each(static_cast<char32_t>(unit));
    }
  }
}

bool surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i++]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      continue;
    }
    // The ranges of well-formed sequences: the second byte's range rules out overlong forms,
    // encoded surrogates and code points past U+10FFFF.
    int trailing = 0;
    char32_t code_point = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      code_point = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      code_point = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      append_utf16(out, kReplacement);
      continue;
    }
    bool whole = true;
    for (int k = 0; k < trailing; ++k) {
      // A byte that breaks the sequence is not part of it: it is read again as a lead byte.
      if (i >= text.size() || static_cast<std::uint8_t>(text[i]) < low || static_cast<std::uint8_t>(text[i]) > high) {
        whole = false;
        break;
      }
      const auto next = static_cast<std::uint8_t>(text[i]);
      code_point = (code_point << 6) | (next & 0x3F);
      ++i;
      low = 0x80;
      high = 0xBF;
    }
    append_utf16(out, whole ? code_point : kReplacement);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  each_code_point(text, [&out](char32_t code_point) { append_utf8(out, surrogate(code_point) ? kReplacement : code_point); });
  return out;
}

std::optional<std::string> utf16_to_utf8_exact(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  bool whole = true;
  each_code_point(text, [&](char32_t code_point) {
    if (surrogate(code_point)) whole = false;
    append_utf8(out, code_point);
  });
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace zarn
