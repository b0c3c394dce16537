// The read-evaluate loop: one command line at a time, matched against the
// command table, split into words after the redirection is taken out, and
// handed to the row's handler.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "commands/command_context.h"
#include "shell/line_input.h"

namespace vaultix {

// Cuts out the redirection (setting ctx.out, or standard output) and splits
// the rest of `text` into words in place. The vector ends with a null entry.
std::vector<char*> split_args(CommandContext& ctx, char* text, int16_t row_flags);

// Processes one line held in a writable buffer (it is changed in place):
// the row's lock taken, the header and current directory read afresh, the
// handler run, the lock let go. Returns the exit status when the program
// ends after this line: after quit, or at a fault of the image (its message
// written, the command's output closed). img.status then keeps the fault.
// Afterwards ctx.failed says whether the command failed: the line
// matched no command, the command needed an image while none was open, or
// its handler returned non-zero or reported that it did not do what was
// asked (note_failure), its output target included. A line of blanks or a
// comment asks for nothing and never fails.
std::optional<int> run_command_line(CommandContext& ctx, char* line);

// The program: options, optional format, open, then -c or the loop. The
// loop reads through `terminal_reader` (when given) while standard input
// and output are a terminal, and with read_command_line otherwise.
// Returns the exit status: 0, or with -e 1 after the first command that
// failed and 2 when the image cannot be opened.
int run_program(int argc, char** argv, LineReader terminal_reader = nullptr);

}  // namespace vaultix
