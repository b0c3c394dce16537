// The running command's output stream (img.out): standard output, a host
// file or a pipe. Failures are remembered per command for the shell to
// report once.
//
// Beside it, the command's verdict: every message that says a command did
// not do what was asked ("Not found", a refusal) is paired with one call of
// note_failure, so the shell can tell a script that the command failed
// (vaultix -e) without a second list of those messages.
#pragma once

#include <cstddef>

namespace vaultix {

struct OpenImage;

// Command output to img.out. A failure is remembered (out_errno) so the
// shell can report it once after the command.
void write_out(OpenImage& img, const void* data, size_t n);
void print_out(OpenImage& img, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For bulk data: hands `data` straight to the stream's descriptor after
// flushing what the stream holds, saving a copy through its buffer. A host
// file's stream must be told its new position afterwards (sync_out_position)
// before anything seeks or reads it.
void write_out_direct(OpenImage& img, const void* data, size_t n);
void sync_out_position(OpenImage& img);

// Marks the running command as failed (img.command_failed); the shell
// clears the mark before each command and reads it after.
void note_failure(OpenImage& img);

}  // namespace vaultix
