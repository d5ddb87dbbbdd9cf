#include "zarn/resume_reload.hpp"

#include <utility>

namespace zarn {

ResumeReload::ResumeReload(std::function<void()> reload) : m_reload(std::move(reload)) {}

void ResumeReload::resumed(Network network, RecoveryClock::time_point now) {
  if (network == Network::Up) {
    reload();
    return;
  }
  m_due = now + kNetworkWait;
}

void ResumeReload::network_available(RecoveryClock::time_point) {
  if (m_due) reload();
}

void ResumeReload::on_time(RecoveryClock::time_point now) {
  if (m_due && now >= *m_due) reload();
}

std::optional<RecoveryClock::time_point> ResumeReload::next_deadline() const { return m_due; }

void ResumeReload::reload() {
  m_due.reset();
  if (m_reload) m_reload();
}

}  // namespace zarn
