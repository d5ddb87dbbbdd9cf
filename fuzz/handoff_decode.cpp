// The handoff frame reader and decoder read bytes another local process sent. Input: the byte stream
// of one peer. Beyond not crashing: the reader holds at most one bounded frame and hands over exactly
// its data; and, decoding the input itself as data, every piece is well-formed UTF-8 without a
// separator or zero byte, the piece count follows the separators, an already valid text comes back
// unchanged, and encoding a decoded message decodes to the same message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "zarn/handoff.hpp"

namespace {

// A plain reading of the well-formed UTF-8 table, written apart from the decoder's own.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (at(i + k) & 0x3Fu);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The input as the byte stream a peer sends, read the way the running copy reads it: never past what
// the frame announces, in small pieces. A whole frame's data is exactly the bytes after the header.
void check_stream(std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> buffer;
  std::size_t consumed = 0;
  for (;;) {
    const zarn::handoff::FrameCheck frame = zarn::handoff::check_frame(buffer);
    FUZZ_CHECK(frame.size >= zarn::handoff::kFrameHeaderSize &&
               frame.size <= zarn::handoff::kFrameHeaderSize + zarn::handoff::kMaxDataSize);
    FUZZ_CHECK(buffer.size() <= frame.size);
    if (frame.state == zarn::handoff::FrameState::Complete) {
      FUZZ_CHECK(buffer.size() == frame.size);
      const std::span<const std::uint8_t> data = std::span(buffer).subspan(zarn::handoff::kFrameHeaderSize);
      FUZZ_CHECK(!data.empty());
      FUZZ_CHECK(std::equal(data.begin(), data.end(), stream.begin() + zarn::handoff::kFrameHeaderSize));
      FUZZ_CHECK(zarn::handoff::check_frame(zarn::handoff::encode_frame(data)).size == frame.size);
      FUZZ_CHECK(zarn::handoff::decode(data).ok());
      return;
    }
    if (frame.state != zarn::handoff::FrameState::Incomplete) {
      FUZZ_CHECK(buffer.size() == zarn::handoff::kFrameHeaderSize);
      return;
    }
    const std::size_t piece = std::min({frame.size - buffer.size(), stream.size() - consumed, std::size_t{3}});
    if (piece == 0) {
      return;  // the peer stopped before a whole frame
    }
    buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(consumed),
                  stream.begin() + static_cast<std::ptrdiff_t>(consumed + piece));
    consumed += piece;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_stream(input);
  const auto message = zarn::handoff::decode(input);
  if (size > zarn::handoff::kMaxDataSize) {
    FUZZ_CHECK(!message.ok());
    return 0;
  }
  FUZZ_CHECK(message.ok());

  const auto end = std::find(input.begin(), input.end(), std::uint8_t{0});
  const std::string_view text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(end - input.begin()));
  FUZZ_CHECK(message->args.size() == static_cast<std::size_t>(std::count(text.begin(), text.end(), '|')));

  std::string joined = message->cwd;
  for (const std::string& arg : message->args) {
    joined += '|';
    joined += arg;
  }
  FUZZ_CHECK(is_valid_utf8(joined));
  FUZZ_CHECK(joined.find('\0') == std::string::npos);
  if (is_valid_utf8(text)) {
    FUZZ_CHECK(joined == text);
  }

  const auto again = zarn::handoff::decode(zarn::handoff::encode(message->cwd, message->args));
  FUZZ_CHECK(again.ok() || joined.size() + 1 > zarn::handoff::kMaxDataSize);
  if (again.ok()) {
    FUZZ_CHECK(again->cwd == message->cwd && again->args == message->args);
  }
  return 0;
}
