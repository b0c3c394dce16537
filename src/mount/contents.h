// New contents of a file being written through the mount, kept until they
// are flushed into the image.
//
// Small contents stay in memory; past kMemoryLimit they move to an
// unlinked temporary file, so memory stays flat whatever the file's size.
// The image is written only from here, through the same import as wr,
// which reads a stream: stream() hands one out (the Contents keep owning
// it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace vaultix::mount {

class Contents {
 public:
  static constexpr size_t kMemoryLimit = 4u << 20;

  Contents() = default;
  Contents(const Contents&) = delete;
  Contents& operator=(const Contents&) = delete;
  ~Contents();

  uint64_t size() const { return size_; }
  // Each returns 0 or an errno (of the temporary file).
  int write(uint64_t offset, const uint8_t* data, size_t n);
  int read(uint64_t offset, uint8_t* buf, size_t n, size_t* got) const;
  int resize(uint64_t size);

  // The contents as a stream read from its first byte, or null with
  // *err set when a temporary file fails. Contents held in memory are
  // written to `scratch` (a temporary file the caller keeps and reuses),
  // which is then the stream.
  FILE* stream(FILE* scratch, int* err);

 private:
  int spill();

  std::vector<uint8_t> memory_;
  FILE* file_ = nullptr;  // once spilled, the contents live only here
  uint64_t size_ = 0;
};

}  // namespace vaultix::mount
