#pragma once

// The one thing a toolkit backend of the window shell supplies to the shared application core: its
// event loop. Everything else the two backends would otherwise each write lives in AppCore.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "zarn/result.hpp"

namespace zarn::backend {

class AppCore;

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // Main thread, after the add-ons have been initialised and before the setup hook runs: whatever the
  // loop needs before work can be posted to it. core outlives every later call.
  virtual Result<void> start(AppCore& core) = 0;
  // Any thread.
  virtual bool is_main_thread() const = 0;
  // Any thread: has the loop call AppCore::drain on the main thread soon, between its other events.
  virtual Result<void> wake(std::weak_ptr<AppCore> core) = 0;
  // Main thread: runs task there once delay has passed.
  virtual Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Main thread: runs the loop until quit() or the platform ends it; yields the platform's exit code
  // in the latter case.
  virtual Result<int> run() = 0;
  virtual void quit(int code) = 0;
  // Main thread, once, after the windows and adopted resources have gone.
  virtual void shut_down() = 0;
  // Whether this toolkit's menus can bind accelerator; if not, an error that says why.
  virtual Result<void> check_accelerator(const std::string& accelerator) const = 0;
};

}  // namespace zarn::backend
