#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "zarn/page_recovery.hpp"

namespace zarn {

// What a resumed machine should do with its page: connections made before the sleep are dead, and
// many pages never notice, so the page is loaded afresh once the network is up. Where the system
// says the network is down the reload waits for it, but never longer than kNetworkWait: a network
// monitor that is wrong must not leave a stale page up. Clock-free.
enum class Network { Up, Down };

class ResumeReload {
 public:
  static constexpr std::chrono::seconds kNetworkWait{20};

  explicit ResumeReload(std::function<void()> reload);

  void resumed(Network network, RecoveryClock::time_point now);
  void network_available(RecoveryClock::time_point now);
  void on_time(RecoveryClock::time_point now);
  std::optional<RecoveryClock::time_point> next_deadline() const;

 private:
  void reload();

  std::function<void()> m_reload;
  std::optional<RecoveryClock::time_point> m_due;  // a resume still waiting for the network
};

}  // namespace zarn
