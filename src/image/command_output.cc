/*
 * Sends command output either through the stream's buffer or straight to its descriptor, and keeps
 * the first error in img.out_errno. print_out formats and passes its text to write_out;
 * write_out_direct falls back to write_out when the stream has no descriptor.
 */
#include "image/command_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/open_image.h"

namespace vaultix {

void write_out(OpenImage& img, const void* data, size_t n) {
  if (n == 0) return;
  if (std::fwrite(data, 1, n, img.out) != n && img.out_errno == 0) img.out_errno = errno != 0 ? errno : EIO;
}

void write_out_direct(OpenImage& img, const void* data, size_t n) {
  if (img.out_errno != 0 || n == 0) return;  // the rest of the output is lost anyway
  // Buffered text must reach the descriptor first, or the bulk data would overtake it.
  if (std::fflush(img.out) != 0) {
    img.out_errno = errno != 0 ? errno : EIO;
    return;
  }
  int fd = fileno(img.out);
  if (fd < 0) {  // a stream of the program's own making, such as a pipe's
    write_out(img, data, n);
    return;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      img.out_errno = put < 0 ? errno : EIO;
      return;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
}

void sync_out_position(OpenImage& img) {
  if (img.out_kind == OUT_FILE) std::fseek(img.out, ::lseek(fileno(img.out), 0, SEEK_CUR), SEEK_SET);
}

void print_out(OpenImage& img, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[256];
  // The first vsnprintf uses up args, so a second pass over the arguments needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // 255 characters still fit beside the terminating NUL; 256 take the second pass. The NUL itself
  // is not written.
  if (static_cast<size_t>(n) < sizeof small) {
    write_out(img, small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    write_out(img, big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

void note_failure(OpenImage& img) { img.command_failed = true; }

}  // namespace vaultix
