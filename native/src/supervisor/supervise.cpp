#include "supervise.hpp"

#include <cstdio>

#include "client_process.hpp"
#include "restart_policy.hpp"

namespace vigilo {

int supervise(char* const* argv) {
  RestartPolicy policy;
  for (;;) {
    // A client that could not be started at all (no memory for a process, a job refused) counts as
    // one that ended at once: tried again on the back-off, and given up as a crashing one would be.
    const bool started = start_client(argv);
    policy.started(SupervisorClock::now());
    const ClientEnd end = started ? wait_for_client() : ClientEnd{EndKind::Exited, RestartPolicy::kStartFailedStatus};
    if (stop_requested()) policy.stop_requested();
    const Decision decision = policy.ended(end, SupervisorClock::now());
    switch (decision.next) {
      case Next::Finish:
        return decision.status;
      case Next::GiveUp:
        std::fprintf(stderr,
                     "corlith-tessaly: the client ended abnormally %d times within %d minutes and is not "
                     "started again; alerts are not shown until it is started anew\n",
                     RestartPolicy::kMaxEndsInWindow, static_cast<int>(RestartPolicy::kWindow.count()));
        std::fflush(stderr);
        announce_given_up();
        return decision.status;
      case Next::Restart:
        if (!wait_unless_stopped(decision.delay)) return 0;
        break;
    }
  }
}

}  // namespace vigilo
