#include "notified_alerts.hpp"

#include <iterator>

namespace vigilo {

bool NotifiedAlerts::first_time(const std::string& name) {
  if (auto known = m_names.find(name); known != m_names.end()) {
    m_order.splice(m_order.end(), m_order, known->second);
    return false;
  }
  m_order.push_back(name);
  m_names.emplace(name, std::prev(m_order.end()));
  m_bytes += name.size();
  while (m_names.size() > kMaxNames || (m_bytes > kMaxBytes && m_names.size() > 1)) {
    m_bytes -= m_order.front().size();
    m_names.erase(m_order.front());
    m_order.pop_front();
  }
  return true;
}

}  // namespace vigilo
