// The command line of vaultix-mount:
//
//   vaultix-mount [-w] [-f] [-o OPTION[,OPTION...]] IMAGE MOUNTPOINT
//
// -o takes FUSE's own options, passed on, and the program's: notrailer.
#pragma once

#include <string>

#include "mount/mount_state.h"

namespace vaultix::mount {

inline constexpr char kUsage[] =
    "Usage: vaultix-mount [-w] [-f] [-o OPTION[,OPTION...]] IMAGE MOUNTPOINT\n"
    "  -w  mount for writing (default: read-only)\n"
    "  -f  stay in the foreground\n"
    "  -o  options: notrailer, umask=, uid=, gid=, allow_other and FUSE's others\n";

// Fills `options` from argv. Returns false, with the reason in *error,
// when the command line is not usable. For -h, --help and --version,
// *answer is the text to print instead of mounting (else null).
bool parse_options(int argc, char** argv, MountOptions* options, const char** answer, std::string* error);

}  // namespace vaultix::mount
