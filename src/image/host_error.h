// The words for a host error number, as the programs print them.
//
// The Env's failures are errno numbers (env.h). Where a Windows system
// error has no errno of its own, the Windows Env hands it on as
// kWindowsErrorBase plus its code, which no errno reaches, so that the
// message can still say what Windows said; every other number is an errno
// and reads as strerror reads it.
#pragma once

#include <string>

namespace vaultix {

inline constexpr int kWindowsErrorBase = 0x20000000;

// strerror's text, or the host's own text for a Windows error carried as
// kWindowsErrorBase plus its code.
std::string host_error_text(int err);

}  // namespace vaultix
