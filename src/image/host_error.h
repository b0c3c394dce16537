// The words for a host error number, as the programs print them.
//
// The Env's failures are errno numbers (env.h), and a message says them
// in the same words on every host: the GNU C library's, which the Linux
// build prints and the Windows build prints too, where its C library has
// other words or none. Where a Windows system error has no errno of its
// own, the Windows Env hands it on as kWindowsErrorBase plus its code,
// which no errno reaches, so that the message says what Windows said.
#pragma once

#include <string>

namespace vaultix {

inline constexpr int kWindowsErrorBase = 0x20000000;

// The text of an errno number, or Windows' own text for a Windows error
// carried as kWindowsErrorBase plus its code.
std::string host_error_text(int err);

}  // namespace vaultix
