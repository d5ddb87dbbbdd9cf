#pragma once

// Knows whether the alert server answers the page. A server gone while its page stays on screen (a
// restart, a pulled cable, a dropped VPN) leaves the page readable and its monitor polling, so
// nothing else notices, yet no alert can reach the desk; a page whose own feed died with the server
// stays cut off after the server returns. So the host feeds this the outcome of every request the
// alert page makes to its server's origin; when none succeeded for a while it sends a light request
// of its own; a server that does not answer is "not watching"; and once it answers again the page is
// loaded afresh (never into an error: only after an answer came). Portable and clock-free: every
// event carries the time, and the host keeps one timer set to next_deadline().

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zarn/page_recovery.hpp"

namespace zarn {

// Who sent a request to the server: the page (its top document or a frame), or the host itself.
enum class ServerRequest { Page, Own };

// Why the page is not watched while the server does not answer, in plain words.
std::string describe_silence(LoadFailure failure, int http_status);

// The host's own light request to the server at url, run in the top document: through the engine's
// network stack, so the proxy, the trusted certificates and the cookies are the page's. Its outcome
// reaches the host as any request's does.
std::string server_ask_script(std::string_view url);

// How long to wait before loading the page afresh once the server answers again, from random in
// [0, 1]: the desks that lost the same server do not all load its page in the same second.
std::chrono::milliseconds heal_spread(double random);

class ServerWatch {
 public:
  // With no successful request for this long the host asks the server itself.
  static constexpr std::chrono::seconds kQuietLimit{30};
  // At most one request of the host's own per this while the server answers...
  static constexpr std::chrono::seconds kAskInterval{30};
  // ...and per this while it does not: those meet a closed port or a proxy's error, and a server
  // that returns is seen within seconds, not half a minute.
  static constexpr std::chrono::seconds kAskWhileSilent{5};
  // A request of the host's own with no outcome for this long: the server does not answer.
  static constexpr std::chrono::seconds kAskPatience{10};
  // As for a page taken away (MonitorWatch::kQuietPatience): a person using the page keeps it.
  static constexpr std::chrono::seconds kQuietPatience{60};
  static constexpr std::chrono::milliseconds kLongestSpread{5000};

  // Counting from now, as for a page that just started to load. random gives values in [0, 1].
  ServerWatch(RecoveryClock::time_point now, std::function<double()> random);

  // A request of the page (or the host's own) to the server got an answer. A server error (5xx)
  // is not an answer: it goes to failed.
  void succeeded(RecoveryClock::time_point now);
  // One failed. The host's own request settles it; a request of the page only makes one due (or,
  // while the server is silent, keeps the page from being loaded afresh into an error).
  void failed(LoadFailure failure, int http_status, ServerRequest source, RecoveryClock::time_point now);
  void user_input(RecoveryClock::time_point now);
  // The start address is loading afresh: that page gets the whole quiet limit.
  void page_loaded(RecoveryClock::time_point now);
  // The host sent its own request.
  void asked(RecoveryClock::time_point now);
  // The host's timer fired.
  void on_time(RecoveryClock::time_point now);

  // False from the moment the server is known not to answer until the page is loaded afresh.
  bool answers() const { return !m_silent; }
  // Why not, while it does not; empty otherwise.
  const std::string& reason() const { return m_reason; }
  // When the host should send a request of its own: nothing while one is out or none is needed.
  std::optional<RecoveryClock::time_point> ask_due() const;
  // When the page should be loaded afresh: only once the server answered again.
  std::optional<RecoveryClock::time_point> reload_due() const;
  std::optional<RecoveryClock::time_point> next_deadline() const;

 private:
  void go_silent(std::string reason);

  std::function<double()> m_random;
  RecoveryClock::time_point m_last_success;
  std::optional<RecoveryClock::time_point> m_last_ask;
  bool m_ask_out = false;
  // The first failed request of the page since the last success.
  std::optional<RecoveryClock::time_point> m_failed_at;
  bool m_silent = false;
  std::string m_reason;
  std::optional<RecoveryClock::time_point> m_returned;  // the answer that ended the silence
  std::chrono::milliseconds m_spread{0};
  RecoveryClock::time_point m_last_input{};
};

}  // namespace zarn
