#include "shell/pipe_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vaultix {

namespace {

struct PipeOutput {
  FILE* pipe = nullptr;   // popen's stream; only its descriptor is written
  int fd = -1;            // the pipe's writing end, non-blocking until the close
  FILE* spool = nullptr;  // what the pipe did not take at once, in order
};

void set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// An unnamed file in $TMPDIR (else /tmp), gone when closed; not handed to
// the commands that later lines start.
FILE* open_spool() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return std::tmpfile();
  FILE* spool = fdopen(fd, "w+b");
  if (spool == nullptr) ::close(fd);
  return spool;
}

// Writes to the pipe what it takes without waiting (all of it when it
// blocks). Returns the bytes written, or -1 with errno.
ssize_t write_pipe(int fd, const char* data, size_t n) {
  size_t put = 0;
  while (put < n) {
    ssize_t w = ::write(fd, data + put, n - put);
    if (w > 0) {
      put += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      break;
    } else {
      return -1;  // EPIPE when the reader has gone
    }
  }
  return static_cast<ssize_t>(put);
}

ssize_t write_output(void* cookie, const char* data, size_t n) {
  auto* p = static_cast<PipeOutput*>(cookie);
  if (p->spool == nullptr) {
    ssize_t put = write_pipe(p->fd, data, n);
    if (put < 0) return -1;
    if (static_cast<size_t>(put) == n) return static_cast<ssize_t>(n);
    data += put;
    n -= static_cast<size_t>(put);
    p->spool = open_spool();
    if (p->spool == nullptr) {
      set_blocking(p->fd, true);
      return write_pipe(p->fd, data, n) < 0 ? -1 : static_cast<ssize_t>(n + static_cast<size_t>(put));
    }
    size_t kept = std::fwrite(data, 1, n, p->spool);
    return kept == n ? static_cast<ssize_t>(n + static_cast<size_t>(put)) : -1;
  }
  return std::fwrite(data, 1, n, p->spool) == n ? static_cast<ssize_t>(n) : -1;
}

// Gives the pipe what was kept back; a reader that has gone ends it.
void drain_spool(PipeOutput& p) {
  if (std::fflush(p.spool) != 0 || std::fseek(p.spool, 0, SEEK_SET) != 0) return;
  std::vector<char> buf(1 << 16);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p.spool)) > 0)
    if (write_pipe(p.fd, buf.data(), n) < 0) return;
}

int close_output(void* cookie) {
  std::unique_ptr<PipeOutput> p(static_cast<PipeOutput*>(cookie));
  set_blocking(p->fd, true);
  if (p->spool != nullptr) {
    drain_spool(*p);
    std::fclose(p->spool);
  }
  pclose(p->pipe);  // its status is not looked at
  return 0;
}

}  // namespace

FILE* open_pipe_output(const char* command) {
  // Mode "w": this C library refuses "wb" for popen.
  FILE* pipe = popen(command, "w");
  if (pipe == nullptr) return nullptr;
  auto p = std::make_unique<PipeOutput>();
  p->pipe = pipe;
  p->fd = fileno(pipe);
  set_blocking(p->fd, false);
  cookie_io_functions_t io = {nullptr, write_output, nullptr, close_output};
  FILE* stream = fopencookie(p.get(), "w", io);
  if (stream == nullptr) {
    pclose(pipe);
    return nullptr;
  }
  p.release();
  return stream;
}

int close_pipe_output(FILE* stream) { return std::fclose(stream); }

}  // namespace vaultix
