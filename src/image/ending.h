// The one way the program ends from inside an operation.
//
// Fatal conditions ("Not a QXL file", "Disk is full!", a failed image
// transfer) call end_program, which flushes the standard streams and exits.
// `quit` ends through end_on_request. A harness that must survive such
// endings installs a hook; the hook is expected not to return (it may throw
// or jump back to the harness).
#pragma once

namespace vaultix {

using EndingHook = void (*)(int status);

[[noreturn]] void end_program(int status);

// The user's own ending (quit, exit): status 0, whatever
// set_fatal_endings_fail says.
[[noreturn]] void end_on_request();

// With `fail` set (vaultix -e), a fatal ending that would exit with status 0
// exits with status 1: the command that met it did not do what was asked.
void set_fatal_endings_fail(bool fail);

// Installs a hook run instead of exit(); null restores the default.
void set_ending_hook(EndingHook hook);

}  // namespace vaultix
