#pragma once

namespace vigilo {

// Runs the client and starts it again after each abnormal end, until it ends deliberately or keeps
// dying; yields the supervisor's exit status. argv is main's, passed on to every client.
int supervise(char* const* argv);

}  // namespace vigilo
