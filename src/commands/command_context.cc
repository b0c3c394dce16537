/*
 * Carries a command's output and its messages, and keeps the two kinds of failure apart. Output
 * goes through write_out or write_out_direct to ctx.out, and the first write error stays in
 * ctx.out_errno. Messages go to standard error, and those that mean the command did not do its
 * work also set ctx.failed through note_failure. Buffered and direct writes share one stream, so a
 * direct write flushes first and sync_out_position realigns the stream afterwards.
 */
#include "commands/command_context.h"

#include "image/host_error.h"
#include "image/integrity.h"
#include "image/standard_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>


namespace vaultix {

namespace {

// Why a write to the stream failed: its errno, EIO when it left none.
int failed_write_errno(FILE* stream) { return errno != 0 ? write_failure_errno(fileno(stream), errno) : EIO; }

}  // namespace

void write_out(CommandContext& ctx, const void* data, size_t n) {
  if (n == 0) return;
  if (std::fwrite(data, 1, n, ctx.out) != n && ctx.out_errno == 0) ctx.out_errno = failed_write_errno(ctx.out);
}

void write_out_direct(CommandContext& ctx, const void* data, size_t n) {
  if (ctx.out_errno != 0 || n == 0) return;  // the rest of the output is lost anyway
  // Bytes still held in the stream must reach the descriptor before the direct ones, or the output
  // would come out in the wrong order.
  if (std::fflush(ctx.out) != 0) {
    ctx.out_errno = failed_write_errno(ctx.out);
    return;
  }
  int fd = fileno(ctx.out);
  if (fd < 0) {  // a stream of the program's own making, such as a pipe's
    write_out(ctx, data, n);
    return;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = write_descriptor(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as EIO; retrying it could loop forever, since n would not
    // shrink.
    if (put <= 0) {
      ctx.out_errno = put < 0 ? errno : EIO;
      return;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
}

void sync_out_position(CommandContext& ctx) {
  if (ctx.out_kind != OutKind::kFile) return;
#ifdef _WIN32  // the 64-bit forms: long and lseek's offsets are 32 bits there
  _fseeki64(ctx.out, _lseeki64(fileno(ctx.out), 0, SEEK_CUR), SEEK_SET);
#else
  std::fseek(ctx.out, ::lseek(fileno(ctx.out), 0, SEEK_CUR), SEEK_SET);
#endif
}

void say_host_error(const std::string& prefix, int err) {
  std::string text = host_error_text(err);
  if (prefix.empty())
    std::fprintf(stderr, "%s\n", text.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", prefix.c_str(), text.c_str());
}

void print_out(CommandContext& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[256];
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the same arguments needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the terminating NUL: 255 characters still fit in small, while 256 take the second
  // pass with a 257-byte string.
  if (static_cast<size_t>(n) < sizeof small) {
    write_out(ctx, small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    write_out(ctx, big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

void say_failure(CommandContext& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  note_failure(ctx);
}

void say_not_found(CommandContext& ctx, const Status& answer) {
  if (answer.code == StatusCode::kNotFound) say_failure(ctx, "Not found %s\n", answer.detail.c_str());
}

std::string join_words(char** words) {
  std::string text;
  for (char** w = words; w != nullptr && *w != nullptr; ++w) {
    if (w != words) text += ' ';
    text += *w;
  }
  return text;
}

void say_refusal(CommandContext& ctx, const Status& refusal, const char* read_only_text) {
  if (refusal.code == StatusCode::kReadOnly) {
    std::fputs(read_only_text, stderr);
    note_failure(ctx);
  } else if (refusal.code == StatusCode::kDamaged) {
    say_failure(ctx, "Image damaged (%s): nothing changed; run vaultix-check -y %s\n", refusal.detail.c_str(),
                ctx.img.path.c_str());
  }
}

bool refused(CommandContext& ctx, const char* read_only_text) {
  // A refusal that is neither kReadOnly nor kDamaged prints nothing and leaves ctx.failed alone,
  // yet still returns true.
  Status refusal = change_refusal(ctx.img);
  say_refusal(ctx, refusal, read_only_text);
  return !refusal.ok();
}

}  // namespace vaultix
