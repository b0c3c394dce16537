// libFuzzer target: arbitrary image bytes through vaultix-check's check,
// repair and undo (see check_harness.h for the input and what must hold).
//
// A broken property is said on a copy of standard error taken before
// libFuzzer starts: -close_fd_mask=2 closes standard error itself, and the
// verdict must reach the log beside libFuzzer's own line that names the
// input saved ("Test unit written to ..."), which fuzz/run.sh's summary
// prints with it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "check_harness.h"

namespace {
std::string g_dir;
FILE* g_null = nullptr;
int g_verdict_fd = 2;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/vaultix-check-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  g_null = std::fopen("/dev/null", "w");
  if (int fd = dup(2); fd >= 0) g_verdict_fd = fd;
  std::atexit([] { std::filesystem::remove_all(g_dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = vaultix::fuzz::check_input(data, size, g_dir, g_null);
  if (!broken.empty()) {
    std::string line = "check_fuzzer: " + broken + "\n";
    ssize_t put = write(g_verdict_fd, line.data(), line.size());
    (void)put;  // nothing else is left to tell it on
    std::abort();
  }
  return 0;
}
