#pragma once

// A URI-reference parser after RFC 3986's grammar, for targets that have no URI library. It splits
// and validates; it never normalises. Positions are byte offsets into the parsed text.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace corlith::compat {

struct TextRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

enum class HostKind { RegName, Ipv6, IpFuture };

struct UriReference {
  std::optional<TextRange> scheme;
  // Present when the reference has an authority ("//"); the host may then be empty.
  std::optional<TextRange> user_info;
  std::optional<TextRange> host;  // without the brackets of an IP literal
  HostKind host_kind = HostKind::RegName;
  std::optional<TextRange> port;  // present, possibly empty, after a ":"
  std::vector<TextRange> segments;
  // "/a" rather than "a", for references without an authority.
  bool absolute_path = false;
  std::optional<TextRange> query;
  std::optional<TextRange> fragment;
};

// Fails for anything the grammar does not produce: a stray character, a bad percent-escape, a
// malformed IP literal, a port that is not digits.
std::optional<UriReference> parse_uri_reference(std::string_view text);

}  // namespace corlith::compat
