#include "shell/redirection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "image/standard_streams.h"
#include "shell/pipe_output.h"

namespace vaultix {

namespace {

// Blanks around a target: every byte that is at most 32 as a signed char,
// so bytes 128 to 255 end a target too.
bool is_target_blank(char c) { return static_cast<signed char>(c) <= 32; }

// A pipe whose reader has gone away (`ls | head -1`) is not a failure.
void report_output_failure(CommandContext& ctx, const std::string& name, int err) {
  if (err == EPIPE) return;
  say_host_error(name, err != 0 ? err : EIO);
  note_failure(ctx);
}

// Whether `path` names the open image's file, by whatever name or link.
bool is_open_image(const OpenImage& img, const std::string& path) {
  return is_open(img) && same_file(*img.env, path, *img.file);
}

}  // namespace

void apply_redirection(CommandContext& ctx, char* text, int16_t row_flags) {
  size_t length = std::strlen(text);
  char* op = std::strpbrk(text, ">|");
  if (op == nullptr) return;
  char kind = *op;
  char* p = op + 1;
  bool append = false;
  if (*p == '>') {
    append = kind == '>';
    ++p;
  }
  while (p < text + length && is_target_blank(*p)) ++p;
  char* target_end = p;
  while (*target_end != '\0' && !is_target_blank(*target_end)) ++target_end;
  std::string target(p, target_end);

  bool text_mode = row_flags & kCmdTextOutput;
  FILE* stream = nullptr;
  if (kind == '|') {
    // An empty command cannot be started, like an empty file name.
    if (!target.empty()) stream = open_pipe_output(*ctx.img.env, target);
    if (stream != nullptr) ctx.out_kind = OutKind::kPipe;
  } else {
    const char* mode = append ? (text_mode ? "a" : "ab") : (text_mode ? "w+" : "w+b");
    // Opening the image itself as a target would empty (or grow) the disk
    // the command is about to read, whatever the image's access.
    if (!target.empty() && is_open_image(ctx.img, target))
      std::fputs("Cannot redirect output into the open image\n", stderr);
    else if (!target.empty())
      stream = ctx.img.env->open_stream(target, mode);
    if (stream != nullptr) ctx.out_kind = OutKind::kFile;
  }
  // The output goes to standard output instead, as ever, but not where it
  // was asked to go.
  if (stream == nullptr) note_failure(ctx);
  ctx.out = stream;
  ctx.out_name = target;
  std::memmove(op, target_end, std::strlen(target_end) + 1);
}

void close_output(CommandContext& ctx) {
  FILE* out = ctx.out;
  if (out == nullptr) return;
  ctx.out = nullptr;
  int err = ctx.out_errno;
  ctx.out_errno = 0;
  OutKind kind = ctx.out_kind;
  ctx.out_kind = OutKind::kStdout;
  if (kind == OutKind::kPipe) {
    close_pipe_output(out);
    return;
  }
  if (std::fflush(out) != 0 && err == 0) err = write_failure_errno(fileno(out), errno);
  bool failed = err != 0 || std::ferror(out);
  if (kind == OutKind::kFile) {
    if (std::fclose(out) != 0 && !failed) {
      failed = true;
      err = errno;
    }
    if (failed) report_output_failure(ctx, ctx.out_name, err);
    return;
  }
  if (failed) report_output_failure(ctx, "standard output", err);
  std::clearerr(out);
}

}  // namespace vaultix
