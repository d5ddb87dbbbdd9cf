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

// A later launch sends its message over a local stream as one frame: the tag and the data length as
// two 32-bit numbers in this machine's byte order (both ends run on it), then the data.
inline constexpr std::size_t kFrameHeaderSize = 8;

enum class FrameState {
  Incomplete,  // read on, up to `size` bytes in all
  Complete,    // the frame is whole: its data follows the header
  OtherTag,    // not a handoff: answer without effect
  Refused,     // empty or over kMaxDataSize: drop the peer unread
};

struct FrameCheck {
  FrameState state = FrameState::Incomplete;
  // The bytes the whole frame needs, as far as the bytes received tell; never more than the header
  // and kMaxDataSize, so a peer can make a reader hold at most one bounded frame.
  std::size_t size = kFrameHeaderSize;
};

// The frame that carries data (normally encode()'s output).
std::vector<std::uint8_t> encode_frame(std::span<const std::uint8_t> data);

// What the bytes received so far of one frame amount to. Bytes beyond the frame are not looked at.
FrameCheck check_frame(std::span<const std::uint8_t> received);

// UTF-8 "cwd|arg0|arg1..." followed by one zero byte.
std::vector<std::uint8_t> encode(std::string_view cwd, std::span<const std::string> args);

// Reads up to the first zero byte, replaces invalid UTF-8, splits at every "|". Fails only for
// data over kMaxDataSize.
Result<Message> decode(std::span<const std::uint8_t> data);

}  // namespace zarn::handoff
