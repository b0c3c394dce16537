// libFuzzer target: arbitrary command lines through the shell's line
// processing, argument splitting and redirection, with the host operations
// stubbed so that no file is created and no command is run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vaultix::fuzz::install_harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = vaultix::fuzz::run_shell_input(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "shell_fuzzer: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
