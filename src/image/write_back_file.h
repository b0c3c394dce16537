// Writes to a File gathered in memory and handed on in large ordered runs,
// for a program that is the only user of a file it is making (a new
// image): the many small writes a tree's import makes (data, header, map,
// slots, each rewritten file by file) then cost a few large transfers.
//
// Reads see the gathered bytes. At most about `limit` bytes are held: past
// it, everything held goes out in offset order and is dropped, so memory
// stays flat whatever the file's size. Only bytes written go out (a file is
// never made longer than its writes made it). sync() sends what is held
// before the host's sync, and is where a failed transfer of gathered bytes
// is told; the destructor sends what is left but cannot tell a failure, so
// a caller that cares syncs first. A write of kDirectBytes or more, a
// resize and a reservation of zeros send what is held first and then go
// straight through, so that the order of writes on the host stays theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "image/memory_env.h"

namespace vaultix {

class WriteBackFile : public FileWrapper {
 public:
  static constexpr size_t kPageBytes = size_t{1} << 16;
  static constexpr size_t kDirectBytes = size_t{1} << 20;

  WriteBackFile(FilePtr inner, size_t limit) : FileWrapper(std::move(inner)), limit_(limit) {}
  ~WriteBackFile() override { flush(); }
  WriteBackFile(const WriteBackFile&) = delete;
  WriteBackFile& operator=(const WriteBackFile&) = delete;

  ssize_t read_at(void* buf, size_t n, uint64_t offset) override;
  ssize_t write_at(const void* buf, size_t n, uint64_t offset) override;
  int size(uint64_t* bytes) override;
  int sync() override;
  int resize(uint64_t bytes) override;
  int reserve_zeros(uint64_t offset, uint64_t n) override;

  // Sends everything held, in offset order, and drops it: 0 or an errno.
  int flush();

 private:
  // One page of the file as it is to be, and the part of it written.
  struct Page {
    std::unique_ptr<uint8_t[]> bytes;
    size_t lo = 0, hi = 0;  // [lo, hi) written since the page was taken in
  };
  Page* page_for_write(uint64_t index, int* err);

  size_t limit_;
  std::map<uint64_t, Page> pages_;  // by page number
  uint64_t written_end_ = 0;        // the end of the furthest write held
};

}  // namespace vaultix
