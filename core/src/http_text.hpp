#pragma once

// Small pieces of HTTP text handling the shell's two schemes share. Internal to core/.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::http_text {

// ASCII case-insensitive equality, as header names compare.
bool iequals(std::string_view a, std::string_view b);
// Without leading and trailing spaces and tabs.
std::string_view trim(std::string_view text);
std::vector<std::uint8_t> bytes_of(std::string_view text);
// The reason phrase of the statuses the schemes answer with.
std::string_view reason_for(int status);
// Decodes %XX escapes; nothing for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zarn::http_text
