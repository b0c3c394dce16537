// The stream a command writes to when its output goes to a host command
// (`ls | more`).
//
// A command holds its lock on the image while it writes its output. If the
// pipe's program itself waits for that image (another vaultix that changes
// it), a plain pipe deadlocks as soon as it is full: the command waits for
// the program to read, the program for the command's lock. So the output
// never waits for the pipe while the command runs: what the pipe does not
// take at once is kept in an unnamed temporary file, passed on at later
// writes as far as the pipe then takes it, and the rest when the stream is
// closed, which the shell does after the command has let go of its lock.
// The program thus sees every byte, in order, and one that keeps up sees
// them as they come.
//
// When no temporary file can be had, or it cannot hold what is kept (a full
// temporary directory), the output waits for the pipe from then on, as a plain pipe does:
// no byte is lost.
//
// Windows cannot make such a stream, so there (pipe_output_windows.cc) the
// command starts at once but is given the whole output when the stream is
// closed: every byte, in order, once the command has let go of its lock.
#pragma once

#include <cstdio>
#include <string>

#include "image/env.h"

namespace vaultix {

// Starts `command` through env.open_pipe (the host's command processor),
// its standard input reading what is written to the returned stream; the
// spool is env's temporary file. Null, with errno, when it cannot be
// started. The caller closes the stream with close_pipe_output.
FILE* open_pipe_output(Env& env, const std::string& command);

// Writes what was kept back, closes the pipe and waits for the command to
// end. Returns 0 (the command's own status is not looked at), or EOF when
// the stream's last buffered bytes could not be written.
int close_pipe_output(FILE* stream);

}  // namespace vaultix
