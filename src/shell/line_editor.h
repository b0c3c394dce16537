// Command lines typed by a person at a terminal, read through libedit's
// readline interface: editing keys, a history kept across sessions (see
// history_file.h), Tab completion (see completion.h), Ctrl-C abandoning the
// line at the prompt and Ctrl-D on an empty line ending the input.
//
// What is typed means exactly what the same line piped in would: the line
// is handed to the shell in pieces of at most 255 characters, as the plain
// reader cuts a longer line, so a line of 300 characters is still two
// command lines. Only the vaultix program links libedit; the library and
// the other programs know nothing of terminals.
#pragma once

#include <string>
#include <vector>

#include "shell/line_input.h"

namespace vaultix {

// The terminal reader for run_program. `img` is the shell's record, which
// completion reads between commands.
char* read_edited_line(OpenImage& img, const char* prompt, char (&buf)[kLineBufferBytes]);

}  // namespace vaultix
