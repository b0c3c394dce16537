// A case that needs what only a POSIX host has (a POSIX shell for the
// `shell` command's scripts, fork, signals, modes and owners, FIFOs,
// symbolic links) skips itself on other hosts and says what it needed.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define VAULTIX_POSIX_ONLY(needs) GTEST_SKIP() << "needs " needs ", which this host lacks"
#else
#define VAULTIX_POSIX_ONLY(needs) static_cast<void>(0)
#endif

namespace vaultix::test {

// Rows of a table that need such a facility are left out where it is missing.
#ifdef _WIN32
inline constexpr bool kPosixHost = false;
#else
inline constexpr bool kPosixHost = true;
#endif

}  // namespace vaultix::test
