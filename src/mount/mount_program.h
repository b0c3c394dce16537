// The vaultix-mount program, as its main runs it.
#pragma once

namespace vaultix::mount {

// Parses the options, opens the image, mounts it and serves until it is
// unmounted or signalled. Returns the exit status.
int run_mount(int argc, char** argv);

}  // namespace vaultix::mount
