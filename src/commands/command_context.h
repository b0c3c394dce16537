// What a command runs in: the open image, the output stream it writes to,
// its verdict, and what the program around it lends it (the line reader for
// format's prompts, vaultix's -W).
//
// The image record knows nothing of output: everything a command says goes
// through the context. Output failures are remembered per command so the
// program can report them once; every message that says a command did not
// do what was asked ("Not found", a refusal) is paired with one call of
// note_failure, so the shell can tell a script that the command failed
// (vaultix -e) without a second list of those messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/open_image.h"
#include "image/status.h"

// The checks of printf formats. MinGW's C library is told to print as the
// GNU one does (%zu and the rest), so its formats are checked as GNU's.
#ifdef __MINGW_PRINTF_FORMAT
#define VAULTIX_PRINTF(format_arg, first_arg) __attribute__((format(__MINGW_PRINTF_FORMAT, format_arg, first_arg)))
#else
#define VAULTIX_PRINTF(format_arg, first_arg) __attribute__((format(printf, format_arg, first_arg)))
#endif

namespace vaultix {

enum class OutKind : uint8_t { kStdout, kFile, kPipe };

// One command line of at most 255 characters and its terminating NUL.
inline constexpr size_t kLineBufferBytes = 256;

// Writes `prompt` (when the reader shows prompts) and reads one line into
// buf; null at the end of input.
using LineSource = char* (*)(const char* prompt, char (&buf)[kLineBufferBytes]);

struct CommandContext {
  explicit CommandContext(OpenImage& image) : img(image) {}
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  OpenImage& img;
  FILE* out = stdout;
  OutKind out_kind = OutKind::kStdout;
  std::string out_name;  // the redirection target, for error reports
  int out_errno = 0;     // the first failure writing to out in this command
  bool failed = false;   // the command said it did not do what was asked

  bool force_format = false;  // -W: format may write over an existing file
  LineSource read_line = nullptr;  // format's prompts; null: none
};

// Command output to ctx.out. A failure is remembered (out_errno) so the
// shell can report it once after the command.
void write_out(CommandContext& ctx, const void* data, size_t n);
void print_out(CommandContext& ctx, const char* format, ...) VAULTIX_PRINTF(2, 3);
// For bulk data: hands `data` straight to the stream's descriptor after
// flushing what the stream holds, saving a copy through its buffer. A host
// file's stream must be told its new position afterwards (sync_out_position)
// before anything seeks or reads it.
void write_out_direct(CommandContext& ctx, const void* data, size_t n);
void sync_out_position(CommandContext& ctx);

// As perror(3) with `err`: "prefix: " (none for an empty prefix) and the
// words for err on standard error, the same words on every host.
void say_host_error(const std::string& prefix, int err);

// Marks the running command as failed; the shell clears the mark before
// each command and reads it after.
inline void note_failure(CommandContext& ctx) { ctx.failed = true; }

// A message on standard error that says the command did not do what was
// asked, and the verdict that goes with it.
void say_failure(CommandContext& ctx, const char* format, ...) VAULTIX_PRINTF(2, 3);

// "Not found NAME" on standard error, and the verdict, when `answer` is a
// lookup's kNotFound; nothing for any other answer.
void say_not_found(CommandContext& ctx, const Status& answer);

// Finds the current directory of ctx.img again for a command about to run
// (refresh_current_dir); when it is gone, says so on standard error
// ("Directory NAME no longer exists: back at the root"). False when the
// command must not run (gone, or a fault).
bool find_current_dir_again(CommandContext& ctx);

// A command's words (a null-terminated list) joined by single blanks.
std::string join_words(char** words);

// The words a refusal of the library (a Status of kReadOnly or kDamaged)
// shows, in the form the users of vaultix know; read_only_text is the
// command's own words for a read-only image.
void say_refusal(CommandContext& ctx, const Status& refusal, const char* read_only_text);

// The checks every command that changes ctx.img makes first
// (change_refusal), said as say_refusal says them: true when the command
// must not go on, a fault included (left in img.status for the shell).
bool refused(CommandContext& ctx, const char* read_only_text);

}  // namespace vaultix
