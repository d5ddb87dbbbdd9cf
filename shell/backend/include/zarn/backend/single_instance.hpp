#pragma once

// The single-instance add-on as every backend has it: keyed on the application identifier, handing a
// later launch over to the running copy. Each backend supplies the platform's lock and channel.

#include <chrono>
#include <string>
#include <string_view>

#include "zarn/app.hpp"

namespace zarn::backend {

class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(HandoffCallback callback) : m_callback(std::move(callback)) {}

  std::string_view name() const final { return "single-instance"; }
  Result<void> initialize(App& app) final;

 protected:
  // A launch that finds the lock held but nobody to hand over to keeps trying this long before it
  // starts on its own: the running copy may be between taking its lock and listening, and two copies
  // would double every alert.
  static constexpr std::chrono::seconds kReachRetry{3};
  static constexpr std::chrono::milliseconds kRetryPause{50};

  // Takes the lock named after identifier and listens for later launches, or hands this launch over
  // to the copy that holds it and ends the process. The callback is the listener's to take.
  virtual Result<void> claim(App& app, const std::string& identifier) = 0;

  HandoffCallback m_callback;
};

}  // namespace zarn::backend
