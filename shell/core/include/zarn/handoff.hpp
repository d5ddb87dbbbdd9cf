#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/result.hpp"

namespace zarn::handoff {

// The message a second launch sends to the running copy.
inline constexpr std::uint32_t kTag = 1542;
// A peer may send at most this many bytes of data; larger messages are refused unread.
inline constexpr std::size_t kMaxDataSize = 64 * 1024;

struct Message {
  std::string cwd;
  std::vector<std::string> args;
};

// UTF-8 "cwd|arg0|arg1..." followed by one zero byte.
std::vector<std::uint8_t> encode(std::string_view cwd, std::span<const std::string> args);

// Reads up to the first zero byte, replaces invalid UTF-8, splits at every "|". Fails only for
// data over kMaxDataSize.
Result<Message> decode(std::span<const std::uint8_t> data);

}  // namespace zarn::handoff
