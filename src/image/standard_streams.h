// Standard input, output and error kept apart from the image, and what
// the host says of them.
//
// A program started with one of descriptors 0, 1 and 2 closed (`>&-` in a
// script, a careless daemon) would be handed that number for the next file
// it opens: the image. Output meant for the user would then be written
// into the image over its header. Every program of the project calls
// `hold_standard_streams` first thing in main, before it opens anything.
//
// On Windows the same call also makes the three streams binary, so that a
// driving program reads exactly the bytes it reads on Linux ("\n" line
// ends, the end-of-message marker), and has a console show UTF-8.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vaultix {

// Opens the null device for reading onto each of descriptors 0, 1 and 2
// that is closed. Reads of such a stream see its end and writes to it fail
// with EBADF, so a program still reports that its output is gone, and
// nothing it opens later takes those numbers. The descriptors stay open
// until the program ends.
void hold_standard_streams();

// Whether standard stream `fd` (0, 1 or 2) is a terminal: a tty, or on
// Windows a console (not any other character device, such as NUL).
bool is_terminal_stream(int fd);

// One write(2) to descriptor `fd`: the bytes written (at most 1 GiB at a
// time, which every host takes in one call; callers loop for the rest, as
// for any short write), or -1 with errno. A pipe whose reader has gone
// fails with EPIPE on every host (Windows has no such errno of its own).
ssize_t write_descriptor(int fd, const void* data, size_t n);

// The errno of a stdio write to descriptor `fd` that failed with `err`:
// EPIPE when it went to a pipe whose reader has gone, on Windows too,
// where the C library says EINVAL; else `err` itself.
int write_failure_errno(int fd, int err);

}  // namespace vaultix
