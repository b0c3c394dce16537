// libFuzzer target: arbitrary command lines through the shell's line
// processing, argument splitting and redirection, with the host operations
// stubbed so that no file is created and no command is run.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vaultix::fuzz::install_harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vaultix::fuzz::run_shell_input(data, size);
  return 0;
}
