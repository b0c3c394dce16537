/*
 * Holds a file's bytes in one of two stores: a vector at first, then a temporary file once a write
 * or resize would pass kMemoryLimit. A non-null file_ is the switch that the operations test to
 * pick the store, and size_ is the length in both. The move goes one way, so shrinking later does
 * not bring the bytes back to memory.
 */
#include "mount/contents.h"

#include <unistd.h>

#include "image/env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vaultix::mount {

namespace {

// Loops because pwrite may store fewer bytes than asked. Returns a positive errno; a result of
// zero sets none, so it becomes ENOSPC instead of an endless loop.
int pwrite_all(int fd, const uint8_t* p, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : ENOSPC;
    p += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return 0;
}

}  // namespace

Contents::~Contents() {
  if (file_ != nullptr) std::fclose(file_);
}

int Contents::spill() {
  if (file_ != nullptr) return 0;
  file_ = default_env()->temp_stream(false);
  if (file_ == nullptr) return errno != 0 ? errno : EIO;
  int err = pwrite_all(fileno(file_), memory_.data(), memory_.size(), 0);
  if (err == 0 && ::ftruncate(fileno(file_), static_cast<off_t>(size_)) != 0) err = errno;
  if (err != 0) {
    std::fclose(file_);
    file_ = nullptr;
    return err;
  }
  // Freed only after the copy has succeeded, so a failed spill leaves the contents usable in
  // memory. The swap gives back the capacity, which clear() would keep.
  std::vector<uint8_t>().swap(memory_);
  return 0;
}

int Contents::write(uint64_t offset, const uint8_t* data, size_t n) {
  uint64_t end = offset + n;
  // A write ending exactly at 4194304 stays in memory; one byte more spills first.
  if (file_ == nullptr && end > kMemoryLimit) {
    if (int err = spill(); err != 0) return err;
  }
  if (file_ != nullptr) {
    if (int err = pwrite_all(fileno(file_), data, n, offset); err != 0) return err;
  } else {
    if (end > memory_.size()) memory_.resize(end, 0);
    std::memcpy(memory_.data() + offset, data, n);
  }
  size_ = std::max(size_, end);
  return 0;
}

int Contents::read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) const {
  *got = 0;
  if (offset >= size_) return 0;
  // With size_ 10, a read of 5 at offset 8 is cut to 2.
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  if (file_ == nullptr) {
    std::memcpy(buf, memory_.data() + offset, n);
    *got = n;
    return 0;
  }
  while (*got < n) {
    ssize_t r = ::pread(fileno(file_), buf + *got, n - *got, static_cast<off_t>(offset + *got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) {  // a hole at the end reads as zeros
      std::memset(buf + *got, 0, n - *got);
      *got = n;
      break;
    }
    *got += static_cast<size_t>(r);
  }
  return 0;
}

int Contents::resize(uint64_t size) {
  if (file_ == nullptr && size > kMemoryLimit) {
    if (int err = spill(); err != 0) return err;
  }
  if (file_ != nullptr) {
    if (::ftruncate(fileno(file_), static_cast<off_t>(size)) != 0) return errno;
  } else {
    memory_.resize(size, 0);
  }
  size_ = size;
  return 0;
}

FILE* Contents::stream(FILE* scratch, int* err) {
  FILE* out = file_ != nullptr ? file_ : scratch;
  *err = 0;
  if (out == nullptr) {
    *err = EIO;
    return nullptr;
  }
  if (out == scratch) {
    if (::ftruncate(fileno(scratch), 0) != 0) *err = errno;
    if (*err == 0) *err = pwrite_all(fileno(scratch), memory_.data(), memory_.size(), 0);
    if (*err != 0) return nullptr;
  }
  // pwrite leaves the file position alone, but an earlier reader of this stream may have moved it.
  std::rewind(out);
  return out;
}

}  // namespace vaultix::mount
