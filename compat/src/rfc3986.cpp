#include "corlith/compat/rfc3986.hpp"

#include <string_view>

namespace corlith::compat {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every character of text is unreserved, a sub-delimiter, one of extra, or part of a percent-escape.
bool valid_run(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!is_unreserved(c) && !is_sub_delim(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool valid_dec_octet(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  if (text.size() > 1 && text[0] == '0') return false;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value <= 255;
}

bool valid_ipv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const std::string_view octet = part == 3 ? text : text.substr(0, dot);
    if (part < 3 && dot == std::string_view::npos) return false;
    if (!valid_dec_octet(octet)) return false;
    if (part < 3) text.remove_prefix(dot + 1);
  }
  return true;
}

// Counts the 16-bit pieces of one side of an IPv6 address; -1 when malformed. An IPv4 tail counts two
// and may stand only last in the address.
int ipv6_pieces(std::string_view text, bool may_end_in_ipv4) {
  if (text.empty()) return 0;
  int pieces = 0;
  for (;;) {
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && may_end_in_ipv4 && piece.find('.') != std::string_view::npos) {
      return valid_ipv4(piece) ? pieces + 2 : -1;
    }
    if (piece.empty() || piece.size() > 4) return -1;
    for (char c : piece) {
      if (!is_hex(c)) return -1;
    }
    ++pieces;
    if (colon == std::string_view::npos) return pieces;
    text.remove_prefix(colon + 1);
  }
}

bool valid_ipv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) return ipv6_pieces(text, true) == 8;
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  const int left = ipv6_pieces(text.substr(0, gap), false);
  const int right = ipv6_pieces(text.substr(gap + 2), true);
  return left >= 0 && right >= 0 && left + right <= 7;
}

bool valid_ip_future(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 >= text.size()) return false;
  for (std::size_t i = 1; i < dot; ++i) {
    if (!is_hex(text[i])) return false;
  }
  for (char c : text.substr(dot + 1)) {
    if (!is_unreserved(c) && !is_sub_delim(c) && c != ':') return false;
  }
  return true;
}

// Splits [begin, end) at "/" into segments, each *pchar; a leading "/" opens the first segment.
bool split_path(std::string_view text, std::size_t begin, std::size_t end, std::vector<TextRange>& segments) {
  if (begin == end) return true;
  std::size_t start = text[begin] == '/' ? begin + 1 : begin;
  for (;;) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos || slash > end) slash = end;
    if (!valid_run(text.substr(start, slash - start), ":@")) return false;
    segments.push_back({start, slash});
    if (slash == end) return true;
    start = slash + 1;
  }
}

}  // namespace

std::optional<UriReference> parse_uri_reference(std::string_view text) {
  UriReference uri;
  const std::size_t size = text.size();
  std::size_t pos = 0;

  if (size > 0 && is_alpha(text[0])) {
    std::size_t i = 1;
    while (i < size && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
    if (i < size && text[i] == ':') {
      uri.scheme = TextRange{0, i};
      pos = i + 1;
    }
  }

  std::size_t path_end = text.find_first_of("?#", pos);
  if (path_end == std::string_view::npos) path_end = size;

  if (text.substr(pos, 2) == "//") {
    const std::size_t authority = pos + 2;
    std::size_t authority_end = text.find_first_of("/?#", authority);
    if (authority_end == std::string_view::npos) authority_end = size;
    std::size_t host_begin = authority;
    const std::size_t at = text.find('@', authority);
    if (at != std::string_view::npos && at < authority_end) {
      if (!valid_run(text.substr(authority, at - authority), ":")) return std::nullopt;
      uri.user_info = TextRange{authority, at};
      host_begin = at + 1;
    }
    std::size_t host_end = 0;
    std::size_t after_host = 0;
    if (host_begin < authority_end && text[host_begin] == '[') {
      const std::size_t close = text.find(']', host_begin);
      if (close == std::string_view::npos || close > authority_end) return std::nullopt;
      const std::string_view literal = text.substr(host_begin + 1, close - host_begin - 1);
      if (valid_ipv6(literal)) {
        uri.host_kind = HostKind::Ipv6;
      } else if (valid_ip_future(literal)) {
        uri.host_kind = HostKind::IpFuture;
      } else {
        return std::nullopt;
      }
      uri.host = TextRange{host_begin + 1, close};
      after_host = close + 1;
    } else {
      host_end = text.find(':', host_begin);
      if (host_end == std::string_view::npos || host_end > authority_end) host_end = authority_end;
      if (!valid_run(text.substr(host_begin, host_end - host_begin), "")) return std::nullopt;
      uri.host = TextRange{host_begin, host_end};
      after_host = host_end;
    }
    if (after_host < authority_end) {
      if (text[after_host] != ':') return std::nullopt;
      for (std::size_t i = after_host + 1; i < authority_end; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
      }
      uri.port = TextRange{after_host + 1, authority_end};
    }
    if (!split_path(text, authority_end, path_end, uri.segments)) return std::nullopt;
  } else {
    uri.absolute_path = pos < path_end && text[pos] == '/';
    if (!split_path(text, pos, path_end, uri.segments)) return std::nullopt;
    // Without a scheme, a colon in the first segment would make it read as one.
    if (!uri.scheme && !uri.absolute_path && !uri.segments.empty()) {
      const TextRange first = uri.segments.front();
      if (text.substr(first.begin, first.end - first.begin).find(':') != std::string_view::npos) return std::nullopt;
    }
  }

  pos = path_end;
  if (pos < size && text[pos] == '?') {
    std::size_t query_end = text.find('#', pos + 1);
    if (query_end == std::string_view::npos) query_end = size;
    if (!valid_run(text.substr(pos + 1, query_end - pos - 1), ":@/?")) return std::nullopt;
    uri.query = TextRange{pos + 1, query_end};
    pos = query_end;
  }
  if (pos < size && text[pos] == '#') {
    if (!valid_run(text.substr(pos + 1), ":@/?")) return std::nullopt;
    uri.fragment = TextRange{pos + 1, size};
  }
  return uri;
}

}  // namespace corlith::compat
