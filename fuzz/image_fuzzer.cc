// libFuzzer target: a command script and the bytes of an image, run through
// the real open, lookup, listing, export, import, mkdir, rm, rmdir and
// clone code (see fuzz_harness.h for the input layout).
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vaultix::fuzz::install_harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vaultix::fuzz::run_image_input(data, size);
  return 0;
}
