#include "zarn/monitor_watch.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zarn {

namespace {

// No honest answer holds more: one entry per poll of each monitor since the last probe.
constexpr std::size_t kMostPolls = 32;
constexpr std::size_t kLongestAddress = 2048;

}  // namespace

std::string monitor_probe_script() {
  // The listener is installed once per top document, in the world the host's scripts run in; it
  // keeps the origin the engine gives each message, which no page can choose. Only polls heard since
  // the last run are handed back. Each origin keeps at most four places, each once, so a frame of
  // another site that posts without end cannot use up the room the alert page's own polls need.
  // Documents of other origins throw on access and are skipped.
  return R"JS((function () {
  var key = '__zarnMonitorPolls';
  var heard = window[key];
  if (!heard) {
    heard = [];
    Object.defineProperty(window, key, { value: heard });
    window.addEventListener('message', function (event) {
      var data = event.data;
      if (!data || typeof data !== 'object' || typeof data.monitorPoll !== 'string' ||
          data.monitorPoll.length >= 2048) {
        return;
      }
      var origin = String(event.origin);
      var place = origin + data.monitorPoll;
      var fromOrigin = 0;
      for (var j = 0; j < heard.length; j++) {
        if (heard[j].place === place) return;
        if (heard[j].origin === origin) fromOrigin++;
      }
      if (fromOrigin < 4 && heard.length < 32) heard.push({ origin: origin, place: place });
    }, true);
  }
  var signIn = false;
  var documents = [document];
  for (var i = 0; i < window.length; i++) {
    try { documents.push(window[i].document); } catch (e) {}
  }
  documents.forEach(function (shown) {
    try {
      if (shown && shown.querySelector('input[type=password]')) signIn = true;
    } catch (e) {}
  });
  var polled = heard.splice(0, heard.length).map(function (poll) { return poll.place; });
  return { polled: polled, frames: window.length, signIn: signIn };
})())JS";
}

std::optional<MonitorProbeAnswer> read_monitor_probe(std::string_view json) {
  const auto data = nlohmann::json::parse(json, nullptr, false);
  if (!data.is_object()) return std::nullopt;
  MonitorProbeAnswer answer;
  if (const auto polled = data.find("polled"); polled != data.end() && polled->is_array()) {
    for (const auto& entry : *polled) {
      if (answer.polled.size() >= kMostPolls) break;
      if (entry.is_string() && entry.get_ref<const std::string&>().size() <= kLongestAddress) {
        answer.polled.push_back(entry.get<std::string>());
      }
    }
  }
  if (const auto frames = data.find("frames"); frames != data.end() && frames->is_number_integer()) {
    answer.frames = static_cast<int>(std::clamp<long long>(frames->get<long long>(), 0, 1000));
  }
  if (const auto sign_in = data.find("signIn"); sign_in != data.end() && sign_in->is_boolean()) {
    answer.sign_in = sign_in->get<bool>();
  }
  return answer;
}

std::string describe_absence(Connection connection) {
  switch (connection) {
    case Connection::NoPage:
      return "The window has no page";
    case Connection::SignIn:
      return "The alert page is not shown (another page is open); signing in may be needed";
    case Connection::OtherPage:
      return "The alert page is not shown (another page is open)";
    default:
      return {};
  }
}

MonitorWatch::MonitorWatch(RecoveryClock::time_point now) : m_last_poll(now), m_started(now) {}

void MonitorWatch::polled(RecoveryClock::time_point now) {
  m_last_poll = std::max(m_last_poll, now);
  m_restores = 0;
  m_top = TopDocument::Page;
  m_sign_in = false;
}

void MonitorWatch::top_document(TopDocument document, bool sign_in, RecoveryClock::time_point now) {
  if (document == TopDocument::Closed && m_top != TopDocument::Closed) m_closed_at = now;
  m_top = document;
  m_sign_in = sign_in;
}

void MonitorWatch::user_input(RecoveryClock::time_point now) { m_last_input = std::max(m_last_input, now); }

void MonitorWatch::restarted(RecoveryClock::time_point now, bool restore) {
  if (restore) {
    if (m_restores == 0) m_restored_from = absence();
    ++m_restores;
    m_last_restore = now;
  }
  m_started = std::max(m_started, now);
  m_top = TopDocument::Page;
  m_sign_in = false;
}

Connection MonitorWatch::state(RecoveryClock::time_point now) const {
  // A closed browser shows nothing from the moment it closed.
  if (m_top == TopDocument::Closed) return Connection::NoPage;
  // A restore has not brought the polls back until one comes: it keeps its reason meanwhile.
  if (m_restores > 0) return m_restored_from;
  if (now - silent_since() < kSilenceLimit) return Connection::Connected;
  return absence();
}

Connection MonitorWatch::absence() const {
  if (m_top == TopDocument::Closed || m_top == TopDocument::Empty) return Connection::NoPage;
  return m_sign_in ? Connection::SignIn : Connection::OtherPage;
}

RecoveryClock::time_point MonitorWatch::silent_since() const { return std::max(m_last_poll, m_started); }

std::optional<RecoveryClock::time_point> MonitorWatch::restore_due(RecoveryClock::time_point now) const {
  if (state(now) == Connection::Connected) return std::nullopt;
  // The fresh page of the last restore gets its silence limit before it counts as failed.
  const auto silent = silent_since();
  if (m_top != TopDocument::Closed && now - silent < kSilenceLimit) return silent + kSilenceLimit;
  if (m_top == TopDocument::Closed || m_top == TopDocument::Empty) {
    // Nobody can be using an empty window: at once, unless restores keep failing.
    const auto noticed = m_top == TopDocument::Closed ? m_closed_at : silent + kSilenceLimit;
    if (m_restores == 0) return noticed;
    return std::max(noticed, m_last_restore + retry_delay(m_restores - 1, 0.0));
  }
  // Someone may be working in the page (signing in, reading): only after a minute without input.
  return std::max(silent, m_last_input) + kQuietPatience;
}

std::optional<RecoveryClock::time_point> MonitorWatch::next_deadline(RecoveryClock::time_point now) const {
  if (state(now) == Connection::Connected) return silent_since() + kSilenceLimit;
  return restore_due(now);
}

std::string MonitorWatch::restore_line(RecoveryClock::time_point now) const {
  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - silent_since()).count();
  switch (absence()) {
    case Connection::NoPage:
      return m_top == TopDocument::Closed ? "the page closed the browser: creating it again on the start address"
                                          : "the window has no page: loading the start address";
    case Connection::SignIn:
    case Connection::OtherPage:
      return "the alert page has not been watched for " + std::to_string(silent) +
             " s and nobody used the window for a minute: loading the start address again";
    default:
      return "loading the start address again";
  }
}

}  // namespace zarn
