/*
 * Both endings meet in end_with, which flushes the output before the hook runs, since a hook may
 * never return. If it does return, exit still follows.
 */
#include "image/ending.h"

#include <cstdio>
#include <cstdlib>

namespace vaultix {

namespace {

EndingHook g_hook = nullptr;
bool g_fatal_endings_fail = false;

[[noreturn]] void end_with(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (g_hook != nullptr) g_hook(status);
  std::exit(status);
}

}  // namespace

void set_ending_hook(EndingHook hook) { g_hook = hook; }

void set_fatal_endings_fail(bool fail) { g_fatal_endings_fail = fail; }

void end_program(int status) { end_with(status == 0 && g_fatal_endings_fail ? 1 : status); }

void end_on_request() { end_with(0); }

}  // namespace vaultix
