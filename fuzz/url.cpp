// URLs and URL patterns decide which pages may call commands. Input: a pattern text, a line feed, a
// URL text (without a line feed the same text is tried as both). Beyond not crashing:
// - a parsed URL's parts, written out again as scheme://host:port/path, parse back to the same parts;
// - a pattern matches the parsed URL and the URL text alike;
// - a match is never a prefix match: the pattern text begins with the URL's own scheme and host,
//   followed by a port, a path or nothing, so "https://a.example" never matches a.example.evil;
// - a compiled pattern matches its own host's https root and any path under a "/*" pattern.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "zarn/url.hpp"
#include "zarn/url_pattern.hpp"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void check_url(std::string_view text) {
  const auto url = zarn::Url::parse(text);
  if (!url) {
    return;
  }
  FUZZ_CHECK(!url->scheme().empty());
  FUZZ_CHECK(url->scheme() == lower(url->scheme()));
  FUZZ_CHECK(url->host() == lower(url->host()));
  if (url->scheme() == "http" || url->scheme() == "https") {
    FUZZ_CHECK(!url->host().empty() && url->port().has_value());
  }
  if (url->host().empty() || !url->port()) {
    return;
  }
  FUZZ_CHECK(url->path().starts_with('/'));
  const std::string rebuilt =
      url->scheme() + "://" + url->host() + ":" + std::to_string(*url->port()) + url->path();
  const auto again = zarn::Url::parse(rebuilt);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->scheme() == url->scheme() && again->host() == url->host() && again->port() == url->port() &&
             again->path() == url->path());
}

void check_pattern(std::string_view pattern_text, std::string_view url_text) {
  const auto pattern = zarn::UrlPattern::compile(pattern_text);
  if (!pattern) {
    return;
  }
  const auto url = zarn::Url::parse(url_text);
  const bool matched = pattern->matches(url_text);
  FUZZ_CHECK(matched == (url.ok() && pattern->matches(url.value())));
  if (matched) {
    const std::string origin = url->scheme() + "://" + url->host();
    const std::string source = lower(pattern_text);
    FUZZ_CHECK(source.starts_with(origin));
    FUZZ_CHECK(source.size() == origin.size() || std::string_view("/:?#").find(source[origin.size()]) !=
                                                     std::string_view::npos);
  }

  // Its own host's root, reached over the pattern's scheme, is always inside a "/*" pattern.
  const auto separator = pattern_text.find("://");
  const std::string_view rest = pattern_text.substr(separator + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::string_view path = rest.substr(authority.size(), rest.substr(authority.size()).find_first_of("?#"));
  if (path == "/*" || path.empty() || path == "/") {
    const std::string base = std::string(pattern_text.substr(0, separator + 3)) + std::string(authority);
    FUZZ_CHECK(pattern->matches(base + "/"));
    FUZZ_CHECK(pattern->matches(base + "/any/path?q=1#f"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_feed = input.find('\n');
  const std::string_view pattern = input.substr(0, line_feed);
  const std::string_view url = line_feed == std::string_view::npos ? input : input.substr(line_feed + 1);
  check_url(pattern);
  check_url(url);
  check_pattern(pattern, url);
  return 0;
}
