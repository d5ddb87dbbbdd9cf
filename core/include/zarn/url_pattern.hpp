#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/result.hpp"
#include "zarn/url.hpp"

namespace zarn {

// The subset of URL patterns the permission system needs: a literal scheme, host and port, and a
// path that is either "*" or a literal prefix ending in "*". Query and fragment always match. A
// text outside that subset fails to compile rather than matching more than it says.
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view pattern);

  bool matches(const Url& url) const;
  bool matches(std::string_view url) const;
  const std::string& source() const { return m_source; }

 private:
  std::string m_source;
  std::string m_scheme;
  std::string m_host;
  std::optional<std::uint16_t> m_port;
  std::string m_path_prefix;
};

// Glob matching of window and webview labels ("*" and "?").
class LabelGlob {
 public:
  static Result<LabelGlob> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& source() const { return m_source; }

 private:
  std::string m_source;
};

}  // namespace zarn
