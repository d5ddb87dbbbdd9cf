#include "application.hpp"
#include "process.hpp"

int main() {
  vigilo::prepare_process();
  return vigilo::run();
}
