// An ImageIo that makes a chosen transfer fail, for tests of what the
// library does when the host refuses.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "image/image_io.h"

namespace vaultix::test {

// Fails the n-th image write (counting from 1). With `short_first` that
// write transfers half of its bytes and the one after it fails, as a disk
// filling up mid-write does. Reads can be failed the same way, either with
// an error or by a read that stops short and then finds nothing, inside the
// file.
class FailingIo : public ImageIo {
 public:
  FailingIo(int fail_at, int err, bool short_first) : fail_at_(fail_at), err_(err), short_first_(short_first) {}
  static FailingIo failing_read(int n, int err) {
    FailingIo io(0, 0, false);
    io.read_fail_at_ = n;
    io.read_err_ = err;
    return io;
  }
  ssize_t pread(int fd, void* buf, size_t n, off_t offset) override {
    if (failed) ++late_transfers;
    ++reads;
    if (read_fail_at_ != 0 && reads == read_fail_at_) {
      if (read_err_ != 0) {
        failed = true;
        errno = read_err_;
        return -1;
      }
      if (n > 1) {
        ++read_fail_at_;  // half now, then nothing
        return ::pread(fd, buf, n / 2, offset);
      }
      failed = true;
      return 0;
    }
    return ::pread(fd, buf, n, offset);
  }
  ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) override {
    if (failed) ++late_transfers;
    ++writes;
    if (fail_at_ != 0 && writes == fail_at_ && short_first_ && n > 1) {
      ++fail_at_;  // the rest fails
      return ::pwrite(fd, buf, n / 2, offset);
    }
    if (fail_at_ != 0 && writes == fail_at_) {
      failed = true;
      errno = err_;
      return -1;
    }
    return ::pwrite(fd, buf, n, offset);
  }
  int writes = 0;
  int reads = 0;
  bool failed = false;     // a transfer has failed (not counting a short first part)
  int late_transfers = 0;  // transfers asked for after that

 private:
  int fail_at_;
  int err_;
  bool short_first_;
  int read_fail_at_ = 0;
  int read_err_ = 0;
};

}  // namespace vaultix::test
