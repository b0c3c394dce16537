// Reading command lines and marking the end of each response.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "image/open_image.h"

namespace vaultix {

// Writes `prompt` when standard input is a terminal, then reads one line
// (at most 255 characters; the rest of a longer line stays for the next
// read) into `buf`, ending it at its newline. On Windows a CR just before
// the newline goes with it. Null at end of input.
char* read_command_line(const char* prompt, char (&buf)[kLineBufferBytes]);

// A typed line as the command lines it makes: pieces of at most 255
// characters; an empty line is one empty piece.
std::vector<std::string> line_pieces(const std::string& line);

// Where the shell's loop takes its command lines from: read_command_line
// for pipes and files, or an editing reader for a person at a terminal,
// which hands out the same 255-character pieces of what was typed. Null at
// end of input.
using LineReader = char* (*)(OpenImage& img, const char* prompt, char (&buf)[kLineBufferBytes]);

// Whether standard input and standard output are both terminals: only then
// is the screen the editor draws on the one the user reads.
bool at_terminal();

// Writes "EOM\b\b\b\n" when neither standard input nor standard output is a
// terminal, so a driving program knows the response is complete.
void send_end_of_message();

}  // namespace vaultix
