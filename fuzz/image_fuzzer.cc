// libFuzzer target: a command script and the bytes of an image, run through
// the real open, lookup, listing, export, import, mkdir, rm, rmdir and
// clone code (see fuzz_harness.h for the input layout).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vaultix::fuzz::install_harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = vaultix::fuzz::run_image_input(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "image_fuzzer: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
