#include "process.hpp"

namespace vigilo {

// Writing to a pipe whose reader went away fails the write on Windows and raises no signal, so
// nothing needs preparing.
void prepare_process() {}

}  // namespace vigilo
