#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/url.hpp"

namespace zarn {

// Keeps a window's top level from staying away from its start page's origin. Pages inside the
// window (a framed map or advert among them) can send the top level elsewhere, and the engine does
// not say which frame asked; a window whose top level shows someone else's page watches nothing. A
// sign-in round trip through an identity provider leaves the origin too, so the top level may be
// away while the user is busy there: the start page comes back only after kPatience without any
// input from the user on a page of another origin. Portable: a host feeds it what its engine reports.
class TopLevelWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough to read a sign-in page, type into it and confirm on a phone between two key
  // presses; short enough that a page taken away in passing is back within a minute.
  static constexpr std::chrono::seconds kPatience{60};

  // home is the start page; local_origin is the application's own origin, whose pages only the host
  // loads (e.g. "zarn://localhost").
  TopLevelWatch(const Url& home, std::string_view local_origin);

  // Whether a top-level document at url is one of ours: the empty document, a page of the start
  // page's origin or of the application's own origin.
  bool at_home(std::string_view url) const;

  // A new top-level document was committed.
  void committed(std::string_view url, Clock::time_point now);
  // The user pressed a key or a button in the window.
  void user_input(Clock::time_point now);
  // When the start page is due again; nothing while the top level is at home.
  std::optional<Clock::time_point> deadline() const;
  // The line for standard error when the start page comes back. It names no address: that is the
  // page's to choose, and the stream is read by people.
  static std::string away_line();

 private:
  bool same_origin(const Url& url, const Url& other) const;

  Url m_home;
  std::optional<Url> m_local;
  std::optional<Clock::time_point> m_away_since;
  Clock::time_point m_last_input{};
};

}  // namespace zarn
