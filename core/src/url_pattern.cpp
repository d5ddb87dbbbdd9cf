#include "zarn/url_pattern.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zarn {
namespace {

bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// Characters that mean something in URL pattern syntax; the subset we compile treats them as
// unsupported rather than literal, so a pattern never silently matches less or more than it says.
bool is_pattern_syntax(char c) {
  return c == '*' || c == ':' || c == '(' || c == ')' || c == '{' || c == '}' || c == '?' || c == '+' ||
         c == '\\' || c == '#';
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  auto unsupported = [&](std::string_view why) {
    return make_error("unsupported URL pattern " + std::string(pattern) + ": " + std::string(why));
  };
  const auto separator = pattern.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return unsupported("expected scheme://host/path");
  }
  UrlPattern compiled;
  compiled.m_source = std::string(pattern);
  compiled.m_scheme = lower(pattern.substr(0, separator));
  for (const char c : compiled.m_scheme) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      return unsupported("the scheme must be literal");
    }
  }
  if (std::isalpha(static_cast<unsigned char>(compiled.m_scheme.front())) == 0) {
    return unsupported("the scheme must start with a letter");
  }

  std::string_view rest = pattern.substr(separator + 3);
  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string_view host = authority;
  const auto colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) {
      return unsupported("the port must be a literal number");
    }
    compiled.m_port = static_cast<std::uint16_t>(value);
  } else if (compiled.m_scheme == "https") {
    compiled.m_port = 443;
  } else if (compiled.m_scheme == "http") {
    compiled.m_port = 80;
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char) || host.front() == '.' ||
      host.back() == '.') {
    return unsupported("the host must be a literal host name");
  }
  compiled.m_host = lower(host);

  // The path: empty, "/" and "/*" match everything; otherwise a literal prefix ending in "*".
  const auto path_end = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, path_end);
  std::string_view tail = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  if (path.empty() || path == "/" || path == "/*") {
    compiled.m_path_prefix = "/";
  } else if (path.back() == '*' &&
             std::none_of(path.begin(), path.end() - 1, is_pattern_syntax)) {
    compiled.m_path_prefix = std::string(path.substr(0, path.size() - 1));
  } else {
    return unsupported("the path must be \"*\" or a literal prefix ending in \"*\"");
  }

  // Query and fragment: left out, empty or "*" all mean "any".
  if (tail.starts_with('?')) {
    const auto hash = tail.find('#');
    const std::string_view query = tail.substr(1, hash == std::string_view::npos ? tail.npos : hash - 1);
    if (!query.empty() && query != "*") {
      return unsupported("the query must be left out or \"*\"");
    }
    tail = hash == std::string_view::npos ? std::string_view() : tail.substr(hash);
  }
  if (tail.starts_with('#')) {
    const std::string_view fragment = tail.substr(1);
    if (!fragment.empty() && fragment != "*") {
      return unsupported("the fragment must be left out or \"*\"");
    }
  }
  return compiled;
}

bool UrlPattern::matches(const Url& url) const {
  return url.scheme() == m_scheme && url.host() == m_host && url.port() == m_port &&
         url.path().starts_with(m_path_prefix);
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parsed = Url::parse(url);
  return parsed.ok() && matches(parsed.value());
}

Result<LabelGlob> LabelGlob::compile(std::string_view pattern) {
  for (const char c : pattern) {
    if (c == '[' || c == ']' || c == '{' || c == '}' || c == '\\') {
      return make_error("unsupported label pattern " + std::string(pattern) +
                        ": only \"*\" and \"?\" are wildcards");
    }
  }
  LabelGlob glob;
  glob.m_source = std::string(pattern);
  return glob;
}

bool LabelGlob::matches(std::string_view label) const {
  // Iterative wildcard matching with one backtrack point: linear in practice, no recursion.
  const std::string_view pattern = m_source;
  std::size_t p = 0;
  std::size_t l = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace zarn
