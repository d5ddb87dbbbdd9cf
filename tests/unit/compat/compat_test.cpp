// The stand-ins of compat/ against the real libraries they stand in for: uriparser must split every
// reference the same way (the origin checks rest on it), and the stored Brotli streams must be real
// Brotli that the stand-in decoder reads back exactly.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corlith/compat/rfc3986.hpp"
#include "corlith/compat/stored_brotli.hpp"

namespace {

using corlith::compat::parse_uri_reference;

// One parse, flattened: what the portable core reads of it.
struct Split {
  std::optional<std::string> scheme, host, port, query, fragment;
  bool ip_literal = false;
  bool absolute_path = false;
  std::vector<std::string> segments;
  friend bool operator==(const Split&, const Split&) = default;
};

std::optional<std::string> range(const UriTextRangeA& r) {
  if (r.first == nullptr) return std::nullopt;
  return std::string(r.first, r.afterLast);
}

std::optional<Split> with_uriparser(std::string_view text) {
  UriUriA uri{};
  const char* error = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) != URI_SUCCESS) return std::nullopt;
  Split split;
  split.scheme = range(uri.scheme);
  split.host = range(uri.hostText);
  split.port = range(uri.portText);
  split.query = range(uri.query);
  split.fragment = range(uri.fragment);
  split.ip_literal = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
  split.absolute_path = uri.absolutePath == URI_TRUE;
  for (auto* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    split.segments.push_back(range(segment->text).value_or(""));
  }
  uriFreeUriMembersA(&uri);
  return split;
}

std::optional<Split> with_compat(std::string_view text) {
  const auto parsed = parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  const auto part = [text](const std::optional<corlith::compat::TextRange>& r) -> std::optional<std::string> {
    if (!r) return std::nullopt;
    return std::string(text.substr(r->begin, r->end - r->begin));
  };
  Split split;
  split.scheme = part(parsed->scheme);
  split.host = part(parsed->host);
  split.port = part(parsed->port);
  split.query = part(parsed->query);
  split.fragment = part(parsed->fragment);
  split.ip_literal = parsed->host_kind != corlith::compat::HostKind::RegName;
  split.absolute_path = parsed->absolute_path;
  for (const auto& segment : parsed->segments) split.segments.push_back(*part(segment));
  return split;
}

class SameAsUriparser : public testing::TestWithParam<std::string_view> {};

TEST_P(SameAsUriparser, SplitsAlike) {
  const auto expected = with_uriparser(GetParam());
  const auto actual = with_compat(GetParam());
  ASSERT_EQ(actual.has_value(), expected.has_value()) << GetParam();
  if (expected) {
    EXPECT_TRUE(*actual == *expected) << GetParam();
  }
}

INSTANTIATE_TEST_SUITE_P(
    References, SameAsUriparser,
    testing::Values(
        // Addresses the system uses, and their near misses.
        "https://alerts.corlith.example/ha", "https://alerts.corlith.example:48443/PinPoint/tessaly.html?x=1#top",
        "https://localhost:48443", "https://localhost:48443/", "zarn://localhost/index.html", "ipc://localhost/alert_detected",
        "HTTPS://Alerts.Corlith.Example/HA", "https://user:pw@host.example:8443/a/b/", "https://host.example//a//b",
        "https://host.example:/x", "https://host.example:port/x", "https://host.example:99999/", "http://a.b/%41%2f",
        "http://a.b/%4", "http://a.b/%zz", "http://a.b/a b", "http://a.b/<x>", "http://a.b/\"", "http://a.b/{}",
        "http://a.b/\\path", "http://a.b/?q=a?b/c#f?g/h", "http://a.b/#frag#more", "http://a.b/é",
        "https://evil.example@alerts.corlith.example/", "https://alerts.corlith.example.evil.example/",
        "https://alerts.corlith.example%2eevil.example/", "http://[::1]:8080/", "http://[2001:db8::7]/c",
        "http://[::ffff:192.0.2.1]/", "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/",
        "http://[::]/", "http://[v1.fe80::a+en1]/", "http://[vz.x]/", "http://[::1/", "http://::1]/",
        "http://192.168.0.1/", "http://999.1.1.1/", "about:blank", "data:text/html,<p>", "mailto:a@b.example",
        "file:///etc/passwd", "file://host/share", "urn:isbn:0451450523", "foo:/a/b", "foo:", "a:b:c", "1http://x/",
        "-x://y", "//host.example/path", "/absolute/path", "relative/path", "rel:ative", "./a:b", "?query",
        "#fragment", "", "http://h/a/./b/../c", "javascript:alert(1)", "http://a.b/~user_name-1.2"));

TEST(StoredBrotli, RealBrotliThatTheStandInReadsBack) {
  std::vector<std::uint8_t> big(200 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  for (const std::vector<std::uint8_t>& data :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'x'}, std::vector<std::uint8_t>(65536, 'a'),
        std::vector<std::uint8_t>(65537, 'b'), big}) {
    const auto stream = corlith::compat::brotli_store(data);

    std::size_t size = data.size() + 1;
    std::vector<std::uint8_t> decoded(size);
    ASSERT_EQ(BrotliDecoderDecompress(stream.size(), stream.data(), &size, decoded.data()),
              BROTLI_DECODER_RESULT_SUCCESS)
        << data.size();
    decoded.resize(size);
    EXPECT_EQ(decoded, data);

    const auto read = corlith::compat::brotli_decode_stored(stream);
    ASSERT_EQ(read.status, corlith::compat::StoredBrotliResult::Status::Done);
    EXPECT_EQ(read.data, data);
    EXPECT_EQ(read.consumed, stream.size());
  }
}

TEST(StoredBrotli, RefusesWhatItCannotReadAndWaitsForTheRest) {
  using Status = corlith::compat::StoredBrotliResult::Status;
  const std::vector<std::uint8_t> text(300, 'z');
  // A compressed stream, as the real encoder writes it.
  std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = compressed.size();
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(), text.data(), &size, compressed.data()));
  compressed.resize(size);
  EXPECT_EQ(corlith::compat::brotli_decode_stored(compressed).status, Status::Unsupported);

  auto stream = corlith::compat::brotli_store(text);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4}, stream.size() - 1}) {
    EXPECT_EQ(corlith::compat::brotli_decode_stored(std::span(stream).first(cut)).status, Status::NeedsMoreInput) << cut;
  }
  // Bytes after the stream are not part of it.
  stream.push_back(0xAA);
  const auto read = corlith::compat::brotli_decode_stored(stream);
  ASSERT_EQ(read.status, Status::Done);
  EXPECT_EQ(read.consumed, stream.size() - 1);
}

}  // namespace
