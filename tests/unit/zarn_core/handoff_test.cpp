#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zarn/handoff.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Handoff, EncodesCwdAndArgumentsWithOneZeroByte) {
  const std::vector<std::string> args = {"/usr/bin/corlith-tessaly", "--x"};
  EXPECT_EQ(zarn::handoff::encode("/home/ana", args), bytes(std::string_view("/home/ana|/usr/bin/corlith-tessaly|--x\0", 39)));
  EXPECT_EQ(zarn::handoff::encode("", {}), Bytes{0});
  EXPECT_EQ(zarn::handoff::kTag, 1542u);
}

TEST(Handoff, RoundTrips) {
  const std::vector<std::vector<std::string>> cases = {
      {"/home/ana", "/usr/bin/corlith-tessaly"},
      {"/tmp", "/usr/bin/corlith-tessaly", "", "ünïcode ✓", "two words"},
      {"", ""},
      {"/"},
  };
  for (const auto& pieces : cases) {
    const std::vector<std::string> args(pieces.begin() + 1, pieces.end());
    auto decoded = zarn::handoff::decode(zarn::handoff::encode(pieces[0], args));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->cwd, pieces[0]);
    EXPECT_EQ(decoded->args, args);
  }
}

struct DecodeCase {
  std::string name;
  std::string data;
  std::string cwd;
  std::vector<std::string> args;
};

TEST(Handoff, DecodesMalformedInputWithoutFailing) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<DecodeCase> cases = {
      {"empty", "", "", {}},
      {"only the zero byte", std::string(1, '\0'), "", {}},
      {"no zero byte", "/home|a", "/home", {"a"}},
      {"data after the zero byte", std::string("/home|a\0|b|c", 12), "/home", {"a"}},
      {"empty pieces", "||", "", {"", ""}},
      {"bar inside an argument splits it", "/w|a|b|c", "/w", {"a", "b", "c"}},
      {"lone continuation byte", "/w|a\x80z", "/w", {"a" + fffd + "z"}},
      {"truncated sequence", "/w|\xE2\x82", "/w", {fffd}},
      {"truncated sequence before a bar", "\xE2\x82|x", fffd, {"x"}},
      {"overlong encoding", "\xC0\xAF", fffd + fffd, {}},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, {}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, {}},
      {"invalid lead byte", "\xFF", fffd, {}},
      {"valid four-byte sequence", "\xF0\x9F\x94\x94", "\xF0\x9F\x94\x94", {}},
  };
  for (const auto& c : cases) {
    auto decoded = zarn::handoff::decode(bytes(c.data));
    ASSERT_TRUE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded->cwd, c.cwd) << c.name;
    EXPECT_EQ(decoded->args, c.args) << c.name;
  }
}

TEST(Handoff, RefusesOversizeData) {
  Bytes limit(zarn::handoff::kMaxDataSize, 'a');
  EXPECT_TRUE(zarn::handoff::decode(limit).ok());
  limit.push_back(0);
  EXPECT_FALSE(zarn::handoff::decode(limit).ok());
}

// The reader's rule for one peer's stream: read up to the announced size, never beyond; refuse an
// empty or oversized frame unread; answer a frame of another tag without effect.
TEST(Handoff, ChecksFramesBeforeReadingThem) {
  using zarn::handoff::FrameState;
  const auto header = [](std::uint32_t tag, std::uint32_t length) {
    Bytes frame(zarn::handoff::kFrameHeaderSize);
    std::memcpy(frame.data(), &tag, 4);
    std::memcpy(frame.data() + 4, &length, 4);
    return frame;
  };
  const Bytes data = zarn::handoff::encode("/home/ana", {});
  const Bytes frame = zarn::handoff::encode_frame(data);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), header(1542, static_cast<std::uint32_t>(data.size())));

  const struct {
    Bytes received;
    FrameState state;
    std::size_t size;
  } cases[] = {
      {{}, FrameState::Incomplete, 8},
      {Bytes(frame.begin(), frame.begin() + 7), FrameState::Incomplete, 8},
      {Bytes(frame.begin(), frame.begin() + 8), FrameState::Incomplete, frame.size()},
      {Bytes(frame.begin(), frame.end() - 1), FrameState::Incomplete, frame.size()},
      {frame, FrameState::Complete, frame.size()},
      {header(1543, 4), FrameState::OtherTag, 8},
      {header(1542, 0), FrameState::Refused, 8},
      {header(1542, zarn::handoff::kMaxDataSize + 1), FrameState::Refused, 8},
      {header(1542, 0xFFFFFFFF), FrameState::Refused, 8},
      {header(1542, zarn::handoff::kMaxDataSize), FrameState::Incomplete, 8 + zarn::handoff::kMaxDataSize},
  };
  for (const auto& c : cases) {
    const auto check = zarn::handoff::check_frame(c.received);
    EXPECT_EQ(check.state, c.state) << c.received.size();
    EXPECT_EQ(check.size, c.size) << c.received.size();
  }
}

}  // namespace
