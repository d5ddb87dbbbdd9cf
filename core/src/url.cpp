#include "zarn/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <uriparser/Uri.h>

namespace zarn {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string range(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) {
    return {};
  }
  return std::string(r.first, r.afterLast);
}

// Owns a parsed uriparser record for the length of one parse.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() {
    if (m_parsed) {
      uriFreeUriMembersA(&m_uri);
    }
  }

  bool parse(std::string_view text) {
    const char* error_pos = nullptr;
    m_parsed = uriParseSingleUriExA(&m_uri, text.data(), text.data() + text.size(), &error_pos) ==
               URI_SUCCESS;
    return m_parsed;
  }
  const UriUriA& uri() const { return m_uri; }

 private:
  UriUriA m_uri{};
  bool m_parsed = false;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") {
    return 80;
  }
  if (scheme == "https") {
    return 443;
  }
  return std::nullopt;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  if (text.empty()) {
    return make_error("empty URL");
  }
  ParsedUri parsed;
  if (!parsed.parse(text)) {
    return make_error("not a valid URL: " + std::string(text));
  }
  const UriUriA& uri = parsed.uri();
  Url url;
  url.m_text = std::string(text);
  url.m_scheme = lower(range(uri.scheme));
  if (url.m_scheme.empty()) {
    return make_error("not an absolute URL: " + std::string(text));
  }

  const bool has_host = uri.hostText.first != nullptr;
  if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) {
    url.m_host = "[" + lower(range(uri.hostText)) + "]";
  } else {
    url.m_host = lower(range(uri.hostText));
  }
  if ((url.m_scheme == "http" || url.m_scheme == "https") && url.m_host.empty()) {
    return make_error("URL without a host: " + std::string(text));
  }

  const std::string port_text = range(uri.portText);
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (error != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
      return make_error("invalid port in URL: " + std::string(text));
    }
    url.m_port = static_cast<std::uint16_t>(value);
  } else {
    url.m_port = default_port(url.m_scheme);
  }

  std::string path;
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (segment != uri.pathHead || has_host || uri.absolutePath) {
      path += '/';
    }
    path += range(segment->text);
  }
  if (has_host && path.empty()) {
    path = "/";
  }
  url.m_path = std::move(path);
  url.m_query = range(uri.query);
  url.m_fragment = range(uri.fragment);
  return url;
}

std::string written_authority(const Url& url) {
  const std::string& text = url.str();
  const auto start = text.find("://");
  if (start == std::string::npos) return url.host();
  const auto end = text.find_first_of("/?#", start + 3);
  std::string authority = text.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

}  // namespace zarn
