#include "supervise.hpp"

#include <cstdio>
#include <optional>

#include "client_process.hpp"
#include "restart_policy.hpp"
#include "state_log.hpp"

namespace vigilo {

int supervise(char* const* argv) {
  RestartPolicy policy;
  // How the last client ended, while a new one is being started in its place.
  std::optional<ClientEnd> restarting;
  for (;;) {
    // A client that could not be started at all (no memory for a process, a job refused) counts as
    // one that ended at once: tried again on the back-off, and given up as a crashing one would be.
    const bool started = start_client(argv);
    if (started && restarting) write_state_event(client_restarted_event(*restarting));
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
        write_state_event(supervisor_gave_up_event());
        announce_given_up();
        return decision.status;
      case Next::Restart:
        if (!wait_unless_stopped(decision.delay)) return 0;
        restarting = end;
        break;
    }
  }
}

}  // namespace vigilo
