#include "zarn/top_level_watch.hpp"

#include <algorithm>

namespace zarn {

TopLevelWatch::TopLevelWatch(const Url& home, std::string_view local_origin) : m_home(home) {
  if (auto local = Url::parse(local_origin)) m_local = std::move(local.value());
}

bool TopLevelWatch::same_origin(const Url& url, const Url& other) const {
  return url.scheme() == other.scheme() && url.host() == other.host() && url.port() == other.port();
}

bool TopLevelWatch::at_home(std::string_view url) const {
  // The initial empty document, which the navigation hook turns into a frame on the start page.
  if (url.empty() || url == "about:blank") return true;
  const auto parsed = Url::parse(url);
  if (!parsed) return false;
  return same_origin(*parsed, m_home) || (m_local && same_origin(*parsed, *m_local));
}

void TopLevelWatch::committed(std::string_view url, Clock::time_point now) {
  if (at_home(url)) {
    m_away_since.reset();
  } else if (!m_away_since) {
    m_away_since = now;
  }
}

void TopLevelWatch::user_input(Clock::time_point now) { m_last_input = std::max(m_last_input, now); }

std::optional<TopLevelWatch::Clock::time_point> TopLevelWatch::deadline() const {
  if (!m_away_since) return std::nullopt;
  return std::max(*m_away_since, m_last_input) + kPatience;
}

std::string TopLevelWatch::away_line() {
  return "the window showed another site's page for " + std::to_string(kPatience.count()) +
         " s without any input; loading the start page again";
}

}  // namespace zarn
