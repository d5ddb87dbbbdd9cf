#pragma once

// The platform part of the supervisor: starting the client, waiting for its end while passing on the
// session's stop requests, and telling the user it was given up. One definition per platform; the
// supervisor is single-threaded and runs at most one client at a time.

#include <chrono>

#include "restart_policy.hpp"

namespace vigilo {

// Starts the client with the supervisor's own arguments (argv, as main had them; Windows takes its
// own wide command line instead), which a second copy hands over to the first. False, after a line
// on standard error, when it cannot be started at all.
bool start_client(char* const* argv);

// Waits for the client to end. A stop request (SIGTERM, SIGINT or SIGHUP) that arrives meanwhile is
// passed on to the client, which then ends as it would have on its own.
ClientEnd wait_for_client();

// Whether the session asked the supervisor to stop since it started.
bool stop_requested();

// Waits for delay, or until a stop request comes; false when one came.
bool wait_unless_stopped(std::chrono::milliseconds delay);

// Tells the user, beyond standard error, that the client is no longer restarted (where the platform
// has a way to).
void announce_given_up();

}  // namespace vigilo
