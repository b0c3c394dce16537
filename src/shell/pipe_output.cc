#include "shell/pipe_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vaultix {

namespace {

struct PipeOutput {
  Env* env = nullptr;    // what started the command, and gives the spool
  FILE* pipe = nullptr;  // the Env's pipe stream; only its descriptor is written
  int fd = -1;           // the pipe's writing end, non-blocking until `waits`
  FilePtr spool;         // an unnamed file: what the pipe did not take at once
  off_t sent = 0;        // spool bytes before this one are in the pipe
  off_t kept = 0;        // the spool's end: bytes after `sent` are to come
  bool waits = false;    // writes wait for the pipe (at the close, or no spool)
  bool gone = false;     // the reader has gone: nothing more is written
};

void set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// The Env's unnamed temporary file, gone when closed; null when there is
// none to be had.
FilePtr open_spool(Env& env) {
  FilePtr spool;
  if (env.temp_file(&spool) != 0) spool.reset();
  return spool;
}

// Writes to the pipe what it takes: all of it once `waits`, else what fits
// without waiting. Returns the bytes written, or -1 with errno (EPIPE when
// the reader has gone).
ssize_t to_pipe(PipeOutput& p, const char* data, size_t n) {
  size_t put = 0;
  while (put < n) {
    ssize_t w = ::write(p.fd, data + put, n - put);
    if (w > 0) {
      put += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      break;
    } else {
      p.gone = p.gone || errno == EPIPE;
      return -1;
    }
  }
  return static_cast<ssize_t>(put);
}

bool pipe_has_room(const PipeOutput& p) {
  if (p.waits) return true;
  pollfd pfd = {p.fd, POLLOUT, 0};
  return poll(&pfd, 1, 0) == 1;
}

// Moves what the spool holds into the pipe, as far as the pipe takes it.
// False when the reader has gone.
bool send_kept(PipeOutput& p) {
  std::vector<char> buf(1 << 16);
  while (p.sent < p.kept && pipe_has_room(p)) {
    size_t want = static_cast<size_t>(std::min<off_t>(p.kept - p.sent, static_cast<off_t>(buf.size())));
    ssize_t n = p.spool->read_at(buf.data(), want, static_cast<uint64_t>(p.sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // cannot happen short of a host fault
    ssize_t w = to_pipe(p, buf.data(), static_cast<size_t>(n));
    if (w < 0) return false;
    p.sent += w;
    if (w < n) break;  // full again
  }
  if (p.sent == p.kept && p.kept > 0 && p.spool->resize(0) == 0) p.sent = p.kept = 0;
  return true;
}

// From now on every write waits for the pipe, the spool given first.
bool start_waiting(PipeOutput& p) {
  p.waits = true;
  set_blocking(p.fd, true);
  if (!p.spool) return true;
  bool reader_there = send_kept(p);
  p.spool.reset();
  p.sent = p.kept = 0;
  return reader_there;
}

// Adds data to the spool. When the spool cannot take it (a full /tmp), the
// pipe gets the spool and the rest, waiting, rather than lose a byte.
bool keep(PipeOutput& p, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = p.spool->write_at(data, n, static_cast<uint64_t>(p.kept));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p.kept += w;
    data += w;
    n -= static_cast<size_t>(w);
  }
  if (n == 0) return true;
  return start_waiting(p) && to_pipe(p, data, n) >= 0;
}

ssize_t write_output(void* cookie, const char* data, size_t n) {
  auto* p = static_cast<PipeOutput*>(cookie);
  ssize_t total = static_cast<ssize_t>(n);
  if (p->gone) {
    errno = EPIPE;
    return -1;
  }
  if (p->spool && !send_kept(*p)) return -1;
  if (p->sent == p->kept) {  // nothing is waiting to go before this
    ssize_t put = to_pipe(*p, data, n);
    if (put < 0) return -1;
    data += put;
    n -= static_cast<size_t>(put);
    if (n == 0) return total;
  }
  if (!p->spool) p->spool = open_spool(*p->env);
  if (!p->spool) return start_waiting(*p) && to_pipe(*p, data, n) >= 0 ? total : -1;
  return keep(*p, data, n) ? total : -1;
}

int close_output(void* cookie) {
  std::unique_ptr<PipeOutput> p(static_cast<PipeOutput*>(cookie));
  start_waiting(*p);
  p->env->close_pipe(p->pipe);  // its status is not looked at
  return 0;
}

}  // namespace

FILE* open_pipe_output(Env& env, const std::string& command) {
  FILE* pipe = env.open_pipe(command);
  if (pipe == nullptr) return nullptr;
  auto p = std::make_unique<PipeOutput>();
  p->env = &env;
  p->pipe = pipe;
  p->fd = fileno(pipe);
  set_blocking(p->fd, false);
  cookie_io_functions_t io = {nullptr, write_output, nullptr, close_output};
  FILE* stream = fopencookie(p.get(), "w", io);
  if (stream == nullptr) {
    env.close_pipe(pipe);
    return nullptr;
  }
  p.release();
  return stream;
}

int close_pipe_output(FILE* stream) { return std::fclose(stream); }

}  // namespace vaultix
