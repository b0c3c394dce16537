// The vaultix-check program, as its main runs it.
#pragma once

namespace vaultix::check {

// Parses the options, checks (and with -y repairs) the image or applies an
// undo file, and returns the exit status.
int run_check_program(int argc, char** argv);

}  // namespace vaultix::check
