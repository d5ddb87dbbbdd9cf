#include "zarn/server_watch.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace zarn {

std::string describe_silence(LoadFailure failure, int http_status) {
  std::string detail;
  switch (failure) {
    case LoadFailure::Refused:
      detail = "connection refused";
      break;
    case LoadFailure::NameNotResolved:
      detail = "name not found";
      break;
    case LoadFailure::TimedOut:
      detail = "no answer in time";
      break;
    case LoadFailure::Tls:
      detail = "its certificate could not be verified";
      break;
    case LoadFailure::ServerError:
      detail = "HTTP " + std::to_string(http_status);
      break;
    // The host's own request never meets a browser that cannot start; should one, the server was
    // still not heard.
    case LoadFailure::Browser:
    case LoadFailure::Other:
      detail = "the connection failed";
      break;
  }
  return "The alert server does not answer (" + detail + ")";
}

std::string server_ask_script(std::string_view url) {
  // HEAD and no-cors: the least a server can be asked, and no answer the script could read.
  const std::string address = nlohmann::json(std::string(url)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "(function () { fetch(" + address +
         ", { method: 'HEAD', mode: 'no-cors', cache: 'no-store', credentials: 'include' })"
         ".catch(function () {}); return true; })()";
}

std::chrono::milliseconds heal_spread(double random) {
  const double share = std::clamp(random, 0.0, 1.0);
  return std::chrono::milliseconds(
      static_cast<long long>(share * static_cast<double>(ServerWatch::kLongestSpread.count())));
}

ServerWatch::ServerWatch(RecoveryClock::time_point now, std::function<double()> random)
    : m_random(std::move(random)), m_last_success(now) {}

void ServerWatch::succeeded(RecoveryClock::time_point now) {
  m_last_success = std::max(m_last_success, now);
  m_ask_out = false;
  m_failed_at.reset();
  if (m_silent && !m_returned) {
    m_returned = now;
    m_spread = heal_spread(m_random ? m_random() : 0.0);
  }
}

void ServerWatch::failed(LoadFailure failure, int http_status, ServerRequest source,
                         RecoveryClock::time_point now) {
  if (source == ServerRequest::Own) m_ask_out = false;
  if (source == ServerRequest::Own || m_silent) {
    // An answer that came before this failure does not make the server answer now: the page is
    // never loaded into an error.
    go_silent(describe_silence(failure, http_status));
    return;
  }
  // One failed request of the page (a broken image, a request cut short) proves little: it makes
  // the host's own request due at once, and that one settles it.
  if (!m_failed_at) m_failed_at = now;
}

void ServerWatch::user_input(RecoveryClock::time_point now) { m_last_input = std::max(m_last_input, now); }

void ServerWatch::page_loaded(RecoveryClock::time_point now) {
  m_last_success = std::max(m_last_success, now);
  m_ask_out = false;
  m_failed_at.reset();
  m_silent = false;
  m_reason.clear();
  m_returned.reset();
}

void ServerWatch::asked(RecoveryClock::time_point now) {
  m_last_ask = now;
  m_ask_out = true;
}

void ServerWatch::on_time(RecoveryClock::time_point now) {
  if (m_ask_out && m_last_ask && now - *m_last_ask >= kAskPatience) {
    m_ask_out = false;
    go_silent(describe_silence(LoadFailure::TimedOut, 0));
  }
}

void ServerWatch::go_silent(std::string reason) {
  m_silent = true;
  m_reason = std::move(reason);
  m_returned.reset();
}

std::optional<RecoveryClock::time_point> ServerWatch::ask_due() const {
  if (m_ask_out || m_returned) return std::nullopt;
  if (m_silent) return m_last_ask ? *m_last_ask + kAskWhileSilent : m_last_success;
  const auto wanted = m_failed_at ? *m_failed_at : m_last_success + kQuietLimit;
  if (!m_last_ask) return wanted;
  return std::max(wanted, *m_last_ask + kAskInterval);
}

std::optional<RecoveryClock::time_point> ServerWatch::reload_due() const {
  if (!m_returned) return std::nullopt;
  return std::max(*m_returned, m_last_input + kQuietPatience) + m_spread;
}

std::optional<RecoveryClock::time_point> ServerWatch::next_deadline() const {
  std::optional<RecoveryClock::time_point> next = ask_due();
  const auto earlier = [&next](RecoveryClock::time_point candidate) {
    if (!next || candidate < *next) next = candidate;
  };
  if (const auto reload = reload_due()) earlier(*reload);
  if (m_ask_out && m_last_ask) earlier(*m_last_ask + kAskPatience);
  return next;
}

}  // namespace zarn
