// vaultix-check: finds and repairs damage in a QXL.WIN image.
#include <csignal>

#include "check/check_program.h"
#include "image/standard_streams.h"
#include "image/utf8_arguments.h"

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  vaultix::Utf8Arguments args(argc, argv);
  // A closed pipe on standard output is a write that fails, reported with
  // status 8 like any other, not a signal that ends the check unheard.
#ifdef SIGPIPE  // Windows has none: such a write fails there as any other
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return vaultix::check::run_check_program(args.argc(), args.argv());
}
