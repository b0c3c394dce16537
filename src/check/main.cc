// vaultix-check: finds and repairs damage in a QXL.WIN image.
#include "check/check_program.h"
#include "image/standard_streams.h"

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  return vaultix::check::run_check_program(argc, argv);
}
