#include "image/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace vaultix {

namespace {

constexpr size_t kMostBytes = size_t{1} << 30;

}  // namespace

void hold_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free number is this one, since the ones below are open.
    int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);  // cannot happen, but never leak
  }
}

bool is_terminal_stream(int fd) { return isatty(fd) == 1; }

ssize_t write_descriptor(int fd, const void* data, size_t n) { return ::write(fd, data, std::min(n, kMostBytes)); }

int write_failure_errno(int, int err) { return err; }

}  // namespace vaultix
