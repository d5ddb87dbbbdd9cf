// 5,000 desks lose the alert server (or the site's network) at the same moment. Each runs the client's
// own recovery policy, zarn::PageRecovery, on a simulated clock: its retries fail while the server is
// away and succeed once it answers again. Printed for several outage lengths: the busiest second of
// page loads after the return (what the recovering server has to take) and the median time until a
// desk is watching again, with the spread of this release ("now") and of the one before ("before":
// retries shortened by at most a tenth of their step, the network's return answered at once).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "zarn/page_recovery.hpp"

namespace {

using Clock = zarn::RecoveryClock;
using std::chrono::milliseconds;

constexpr int kDesks = 5000;
// A refused connection or an unknown name fails at once; a page that loads takes about a second.
constexpr milliseconds kFailLatency{50};
constexpr milliseconds kLoadTime{1000};
constexpr char kStart[] = "https://alerts.example/ha";

enum class Spread { Before, Now };
enum class Outage { Server, Network };

struct Desk {
  std::unique_ptr<zarn::PageRecovery> policy;
  unsigned timer_generation = 0;  // only the latest timer of a desk acts
  std::optional<Clock::time_point> watching_at;
  // Set around the network's return, where the release before this one loaded at once.
  bool network_back_draw = false;
};

struct Event {
  Clock::time_point at;
  int desk;
  enum Kind { Timer, LoadDone } kind;
  unsigned generation;  // Timer: the desk's timer generation; LoadDone: the load's start, in ms
  bool operator>(const Event& other) const { return at > other.at; }
};

struct Result {
  int busiest_second_loads = 0;
  double median_seconds = 0;
  double p95_seconds = 0;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

Result simulate(Spread spread, Outage outage, milliseconds length, unsigned seed) {
  const Clock::time_point lost{};
  const Clock::time_point back = lost + length;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
  std::vector<Desk> desks(kDesks);
  std::map<long long, int> loads_per_second;  // seconds after the return
  Clock::time_point now = lost;
  const auto failure = outage == Outage::Server ? zarn::LoadFailure::Refused : zarn::LoadFailure::NameNotResolved;

  auto arm = [&](int index) {
    Desk& desk = desks[static_cast<std::size_t>(index)];
    ++desk.timer_generation;
    if (auto due = desk.policy->next_deadline()) events.push({*due, index, Event::Timer, desk.timer_generation});
  };

  for (int index = 0; index < kDesks; ++index) {
    Desk& desk = desks[static_cast<std::size_t>(index)];
    zarn::RecoveryActions actions;
    actions.load_start = [&, index] {
      if (now >= back) {
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(now - back).count();
        ++loads_per_second[second];
      }
      const auto started = std::chrono::duration_cast<milliseconds>(now - lost).count();
      const bool answers = now >= back;
      events.push({now + (answers ? kLoadTime : kFailLatency), index, Event::LoadDone, static_cast<unsigned>(started)});
    };
    zarn::RecoveryOptions options;
    options.server = "alerts.example";
    options.jitter = [&, index] {
      const double drawn = uniform(random);
      if (spread == Spread::Now) return drawn;
      // retry_delay takes up to half the step with jitter 1: a fifth of that is the tenth of before.
      return desks[static_cast<std::size_t>(index)].network_back_draw ? 0.0 : drawn / 5.0;
    };
    desk.policy = std::make_unique<zarn::PageRecovery>(std::move(options), std::move(actions));
  }

  // Every desk finds its page gone at the same moment.
  for (int index = 0; index < kDesks; ++index) {
    desks[static_cast<std::size_t>(index)].policy->load_failed(failure, "", lost);
    arm(index);
  }

  bool returned = false;
  while (!events.empty()) {
    const Event event = events.top();
    if (!returned && event.at >= back) {
      returned = true;
      now = back;
      for (int index = 0; index < kDesks; ++index) {
        Desk& desk = desks[static_cast<std::size_t>(index)];
        if (outage == Outage::Network) {
          // The system tells every desk that the network is back.
          desk.network_back_draw = true;
          desk.policy->network_available(back);
          desk.network_back_draw = false;
        }
        // A desk that learns by other means that the server answers again (a liveness check of the
        // server that reloads the page, spread over a random 0-5 s) would act here, at `back`, before its
        // own retry; this release has no such check, so nothing happens.
        arm(index);
      }
      continue;
    }
    events.pop();
    now = event.at;
    Desk& desk = desks[static_cast<std::size_t>(event.desk)];
    if (event.kind == Event::Timer) {
      if (event.generation != desk.timer_generation) continue;
      desk.policy->on_time(now);
    } else {
      const Clock::time_point started = lost + milliseconds(event.generation);
      if (started >= back) {
        desk.policy->document_response(zarn::DocumentFrame::Top, kStart, 200, now);
        if (!desk.watching_at) desk.watching_at = now;
      } else {
        desk.policy->load_failed(failure, "", now);
      }
    }
    arm(event.desk);
  }

  Result result;
  for (const auto& [second, loads] : loads_per_second) result.busiest_second_loads = std::max(result.busiest_second_loads, loads);
  std::vector<double> waits;
  for (const Desk& desk : desks) waits.push_back(desk.watching_at ? seconds_between(back, *desk.watching_at) : 1e9);
  std::sort(waits.begin(), waits.end());
  result.median_seconds = waits[waits.size() / 2];
  result.p95_seconds = waits[waits.size() * 95 / 100];
  return result;
}

std::string length_text(milliseconds length) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
  return seconds < 60 ? std::to_string(seconds) + " s" : std::to_string(seconds / 60) + " min";
}

}  // namespace

int main() {
  std::printf("%d desks lose the alert server at the same moment; each runs the client's recovery policy.\n", kDesks);
  std::printf("Busiest second of page loads once it answers again (share of the desks), and the time until\n");
  std::printf("a desk is watching again (median, 95th percentile; a page takes %lld ms to load).\n\n",
              static_cast<long long>(kLoadTime.count()));
  std::printf("%-8s %-9s %-8s %16s %10s %10s\n", "outage", "of", "spread", "busiest second", "median", "p95");
  for (const Outage outage : {Outage::Server, Outage::Network}) {
    for (const milliseconds length : {milliseconds(10000), milliseconds(60000), milliseconds(300000), milliseconds(1800000)}) {
      for (const Spread spread : {Spread::Before, Spread::Now}) {
        // The median of three seeds' figures keeps one unlucky draw from deciding the line.
        std::vector<Result> runs;
        for (unsigned seed : {1u, 2u, 3u}) runs.push_back(simulate(spread, outage, length, seed));
        auto middle = [&](auto field) {
          std::vector<double> values;
          for (const Result& run : runs) values.push_back(static_cast<double>(run.*field));
          std::sort(values.begin(), values.end());
          return values[1];
        };
        const double busiest = middle(&Result::busiest_second_loads);
        std::printf("%-8s %-9s %-8s %7.0f (%5.1f %%) %8.1f s %8.1f s\n", length_text(length).c_str(),
                    outage == Outage::Server ? "server" : "network", spread == Spread::Now ? "now" : "before",
                    busiest, 100.0 * busiest / kDesks, middle(&Result::median_seconds), middle(&Result::p95_seconds));
      }
    }
  }
  return 0;
}
