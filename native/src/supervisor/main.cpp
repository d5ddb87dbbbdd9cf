#include "supervise.hpp"

// The program started at logon: a small supervisor in front of the client, which it starts again when
// the client dies. It loads no toolkit or browser engine, so it costs next to nothing while it waits.
int main(int, char** argv) { return vigilo::supervise(argv); }
