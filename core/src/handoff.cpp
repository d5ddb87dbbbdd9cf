#include "zarn/handoff.hpp"

#include <algorithm>
#include <cstring>

namespace zarn::handoff {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is not one. The ranges are those
// of the Unicode standard's table of well-formed byte sequences (no overlongs, no surrogates, nothing
// above U+10FFFF).
std::size_t valid_sequence(std::string_view text, std::size_t i, std::size_t& maximal_subpart) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  maximal_subpart = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) {
      return 0;
    }
    const unsigned char c = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) {
      return 0;
    }
    maximal_subpart = k + 1;
  }
  return length;
}

// Replaces every maximal ill-formed subpart with U+FFFD, as browsers and the Unicode standard do.
std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t subpart = 1;
    const std::size_t length = valid_sequence(text, i, subpart);
    if (length != 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += subpart;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode(std::string_view cwd, std::span<const std::string> args) {
  std::string text(cwd);
  for (const std::string& arg : args) {
    text += '|';
    text += arg;
  }
  std::vector<std::uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

std::vector<std::uint8_t> encode_frame(std::span<const std::uint8_t> data) {
  const std::uint32_t header[2] = {kTag, static_cast<std::uint32_t>(data.size())};
  std::vector<std::uint8_t> frame(kFrameHeaderSize + data.size());
  std::memcpy(frame.data(), header, kFrameHeaderSize);
  std::copy(data.begin(), data.end(), frame.begin() + kFrameHeaderSize);
  return frame;
}

FrameCheck check_frame(std::span<const std::uint8_t> received) {
  if (received.size() < kFrameHeaderSize) {
    return {FrameState::Incomplete, kFrameHeaderSize};
  }
  std::uint32_t header[2] = {};
  std::memcpy(header, received.data(), kFrameHeaderSize);
  if (header[0] != kTag) {
    return {FrameState::OtherTag, kFrameHeaderSize};
  }
  if (header[1] == 0 || header[1] > kMaxDataSize) {
    return {FrameState::Refused, kFrameHeaderSize};
  }
  const std::size_t size = kFrameHeaderSize + header[1];
  return {received.size() >= size ? FrameState::Complete : FrameState::Incomplete, size};
}

Result<Message> decode(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxDataSize) {
    return make_error("handoff message of " + std::to_string(data.size()) + " bytes exceeds the limit of " +
                      std::to_string(kMaxDataSize) + " bytes");
  }
  const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
  const std::string text =
      to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data.data()),
                                     static_cast<std::size_t>(end - data.begin())));
  Message message;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const auto bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      message.cwd = std::move(piece);
      first = false;
    } else {
      message.args.push_back(std::move(piece));
    }
    if (bar == std::string::npos) {
      break;
    }
    start = bar + 1;
  }
  return message;
}

}  // namespace zarn::handoff
