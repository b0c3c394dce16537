// The stream a command writes to when its output goes to a host command
// (`ls | more`).
//
// A command holds its lock on the image while it writes its output. If the
// pipe's program itself waits for that image (another vaultix that changes
// it), a plain pipe deadlocks as soon as it is full: the command waits for
// the program to read, the program for the command's lock. So the output
// goes into the pipe only while the pipe takes it at once; from the first
// write that would wait, the rest is kept in an unnamed temporary file and
// given to the pipe when the stream is closed, which the shell does after
// the command has let go of its lock. The program thus sees every byte, in
// order, and a quick reader sees them as they come.
//
// When no temporary file can be made, the rest is written to the pipe,
// waiting, as a plain pipe would.
#pragma once

#include <cstdio>

namespace vaultix {

// Starts `command` with the host's command processor, its standard input
// reading what is written to the returned stream. Null, with errno, when it
// cannot be started. The caller closes the stream with close_pipe_output.
FILE* open_pipe_output(const char* command);

// Writes what was kept back, closes the pipe and waits for the command to
// end. Returns 0 (the command's own status is not looked at), or EOF when
// the stream's last buffered bytes could not be written.
int close_pipe_output(FILE* stream);

}  // namespace vaultix
