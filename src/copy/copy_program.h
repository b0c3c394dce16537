// The vaultix-copy program, as its main runs it.
#pragma once

namespace vaultix::copy {

inline constexpr int kExitCopied = 0;   // everything was copied
inline constexpr int kExitSkipped = 1;  // something was skipped, or the copy stopped on a fault
inline constexpr int kExitUsage = 2;    // a usage error, or an image that cannot be opened

// Parses the command line, copies, and returns the exit status.
int run_copy(int argc, char** argv);

}  // namespace vaultix::copy
