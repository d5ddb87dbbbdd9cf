/*
 * Decides whether a request would raise the event, given a list of filters. The address is first
 * normalized, then rejected unless its scheme is one of three built-in ones, and finally tested
 * against the filters until one fits both context and wildcard. The matching is a recursive walk
 * over filter and address together, and no state is kept between calls.
 */
#include "runtime_rules.hpp"

#include <algorithm>
#include <cctype>

namespace runtime_rules {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The schemes the event is raised for without a custom scheme registration.
bool raised_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "file"; }

// Each call consumes the front of the filter and recurses on the rest, so success needs both to
// run out together.
bool matches_from(std::string_view filter, std::string_view uri) {
  if (filter.empty()) return uri.empty();
  const char head = filter.front();
  if (head == '*') {
    // The bound includes uri.size(), so a trailing star can match nothing: "a*" matches "a".
    for (std::size_t skip = 0; skip <= uri.size(); ++skip) {
      if (matches_from(filter.substr(1), uri.substr(skip))) return true;
    }
    return false;
  }
  if (uri.empty()) return false;
  if (head == '?') return matches_from(filter.substr(1), uri.substr(1));
  // A backslash before any other character is compared literally.
  if (head == '\\' && filter.size() > 1 && (filter[1] == '*' || filter[1] == '?')) {
    return uri.front() == filter[1] && matches_from(filter.substr(2), uri.substr(1));
  }
  return uri.front() == head && matches_from(filter.substr(1), uri.substr(1));
}

}  // namespace

std::string normalized(std::string_view uri) {
  if (const auto fragment = uri.find('#'); fragment != std::string_view::npos) uri = uri.substr(0, fragment);
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return std::string(uri);
  const std::string scheme = lower(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return scheme + ":" + std::string(rest);
  rest.remove_prefix(2);
  // With no path or query, npos is clamped to the size and the tail is empty.
  const auto authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string authority = lower(rest.substr(0, authority_end));
  std::string_view tail = rest.substr(authority_end);
  if ((scheme == "http" && authority.ends_with(":80")) || (scheme == "https" && authority.ends_with(":443"))) {
    // The last colon starts the port, so colons inside a bracketed IPv6 host survive.
    authority.resize(authority.rfind(':'));
  }
  std::string path(tail);
  if ((scheme == "http" || scheme == "https") && !tail.starts_with('/')) path = "/" + path;
  return scheme + "://" + authority + path;
}

bool wildcard_matches(std::string_view filter, std::string_view uri) {
  // An empty filter (the runtime's reading of nullptr) matches no address at all.
  return !filter.empty() && matches_from(filter, uri);
}

bool raises(const std::vector<Filter>& filters, std::string_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  const std::string address = normalized(uri);
  const auto colon = address.find(':');
  if (colon == std::string::npos || !raised_scheme(address.substr(0, colon))) return false;
  return std::any_of(filters.begin(), filters.end(), [&](const Filter& filter) {
    // Filter text is not normalized, so an upper-case scheme in it matches nothing.
    const bool context_matches = filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context;
    return context_matches && wildcard_matches(filter.uri, address);
  });
}

}  // namespace runtime_rules
