// Command lines typed by a person at a Windows console.
//
// The console edits the line itself (its own keys and F7 history), so the
// line is read as the console gives it when Enter is pressed, as UTF-16,
// and handed to the shell as UTF-8 in the pieces of at most 255 characters
// that a line piped in would make (line_pieces). Ctrl-Z at the start of a
// line ends the input; Ctrl-C at the prompt abandons what was typed and
// prompts afresh, and a running command is interrupted as it always was.
#pragma once

#include "shell/line_input.h"

namespace vaultix {

// The console reader for run_program; `img` is not looked at.
char* read_console_line(OpenImage& img, const char* prompt, char (&buf)[kLineBufferBytes]);

}  // namespace vaultix
