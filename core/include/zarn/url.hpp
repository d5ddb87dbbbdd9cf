#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/result.hpp"

namespace zarn {

// An absolute URL, parsed by a real URL parser so that origin checks never fall back to prefix
// comparisons. Scheme and host are lower-cased; the port is the explicit one or the scheme's default.
class Url {
 public:
  static Result<Url> parse(std::string_view text);

  const std::string& str() const { return m_text; }
  const std::string& scheme() const { return m_scheme; }
  const std::string& host() const { return m_host; }
  // The explicit port, or the scheme's default (80 for http, 443 for https); none for other schemes.
  std::optional<std::uint16_t> port() const { return m_port; }
  // Path with its leading slash; "/" when the URL has a host but no path.
  const std::string& path() const { return m_path; }
  const std::string& query() const { return m_query; }
  const std::string& fragment() const { return m_fragment; }

 private:
  std::string m_text;
  std::string m_scheme;
  std::string m_host;
  std::optional<std::uint16_t> m_port;
  std::string m_path;
  std::string m_query;
  std::string m_fragment;
};

// host[:port] as the address writes it, without any user name or password: what people know the
// server by.
std::string written_authority(const Url& url);

}  // namespace zarn
