// The one way the program ends from inside an operation.
//
// Fatal conditions ("Not a QXL file", "Disk is full!", a failed image
// transfer) call end_program, which flushes the standard streams and exits.
// A harness that must survive such endings installs a hook; the hook is
// expected not to return (it may throw or jump back to the harness).
#pragma once

namespace vaultix {

using EndingHook = void (*)(int status);

[[noreturn]] void end_program(int status);

// Installs a hook run instead of exit(); null restores the default.
void set_ending_hook(EndingHook hook);

}  // namespace vaultix
