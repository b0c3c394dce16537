#include "image/ending.h"

#include <cstdio>
#include <cstdlib>

namespace vaultix {

namespace {
EndingHook g_hook = nullptr;
}

void set_ending_hook(EndingHook hook) { g_hook = hook; }

void end_program(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (g_hook != nullptr) g_hook(status);
  std::exit(status);
}

}  // namespace vaultix
