// vaultix-copy: whole trees between host folders and a QXL.WIN image.
#include <csignal>

#include "copy/copy_program.h"
#include "image/standard_streams.h"
#include "image/utf8_arguments.h"

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  vaultix::Utf8Arguments args(argc, argv);
  // A closed pipe on standard output is a write that fails and is
  // reported, not a signal that ends the copy mid-file.
#ifdef SIGPIPE  // Windows has none: such a write fails there as any other
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return vaultix::copy::run_copy(args.argc(), args.argv());
}
