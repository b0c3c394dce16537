// Fault plans made the way tests ask for them, and the seam that puts one
// between an open image and its file, for tests of what the library does
// when the host refuses.
#pragma once

#include <cerrno>
#include <memory>

#include "image/memory_env.h"
#include "image/open_image.h"

namespace vaultix::test {

// Fails the n-th image write (counting from 1). With `short_first` that
// write transfers half of its bytes and the one after it fails, as a disk
// filling up mid-write does. Reads can be failed the same way, either with
// an error or by a read that stops short and then finds nothing, inside the
// file.
struct FailingIo : FaultPlan {
  FailingIo(int fail_at, int err, bool stop_short_first) {
    fail_write = fail_at;
    write_errno = err;
    short_first = stop_short_first;
  }
  static FailingIo failing_read(int n, int err) {
    FailingIo io(0, 0, false);
    io.fail_read = n;
    io.read_errno = err;
    return io;
  }
};

// Passes every transfer to the file and counts them (writes, header_writes).
struct CountingIo : FaultPlan {};

// Puts `plan` between the open image and its file, until without_faults.
inline void with_faults(OpenImage& img, FaultPlan& plan) {
  img.file = std::make_unique<FaultyFile>(std::move(img.file), &plan);
}
inline void without_faults(OpenImage& img) {
  if (auto* faulty = dynamic_cast<FaultyFile*>(img.file.get())) img.file = faulty->release();
}

}  // namespace vaultix::test
