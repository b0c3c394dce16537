// vaultix-check: finds and repairs damage in a QXL.WIN image.
#include <csignal>

#include "check/check_program.h"
#include "image/standard_streams.h"

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  // A closed pipe on standard output is a write that fails, reported with
  // status 8 like any other, not a signal that ends the check unheard.
#ifdef SIGPIPE  // Windows has none: such a write fails there as any other
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return vaultix::check::run_check_program(argc, argv);
}
