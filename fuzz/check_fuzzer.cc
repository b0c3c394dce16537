// libFuzzer target: arbitrary image bytes through vaultix-check's check,
// repair and undo (see check_harness.h for the input and what must hold).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "check_harness.h"

namespace {
std::string g_dir;
FILE* g_null = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/vaultix-check-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  g_null = std::fopen("/dev/null", "w");
  std::atexit([] { std::filesystem::remove_all(g_dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = vaultix::fuzz::check_input(data, size, g_dir, g_null);
  if (!broken.empty()) {
    std::fprintf(stderr, "check_fuzzer: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
