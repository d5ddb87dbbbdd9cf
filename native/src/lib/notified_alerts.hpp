#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <string>

namespace vigilo {

// The alerts whose notification has been shown since the client started, so the page monitor's
// re-announcements of the same alert (every 120 s, after each reload) raise none again. Bounded: past
// kMaxNames names, or kMaxBytes of them, the one announced least recently is forgotten first.
class NotifiedAlerts {
 public:
  static constexpr std::size_t kMaxNames = 1024;
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  // Whether name is new; it is remembered (or its memory refreshed) either way.
  bool first_time(const std::string& name);
  std::size_t size() const { return m_names.size(); }

 private:
  std::list<std::string> m_order;  // least recently announced first
  std::map<std::string, std::list<std::string>::iterator, std::less<>> m_names;
  std::size_t m_bytes = 0;
};

}  // namespace vigilo
