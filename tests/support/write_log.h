// A log of what reaches one image file through the Env seam: every write
// (with its bytes), every sync, resize and reservation of zeros, in order,
// so a test can tell which writes a barrier separates and replay any prefix
// of them over the bytes the file had before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/memory_env.h"

namespace vaultix::test {

struct FileEvent {
  enum Kind { kWrite, kSync, kResize, kZeros } kind;
  uint64_t offset = 0;         // kResize: the new length
  std::vector<uint8_t> bytes;  // kWrite: what was written; kZeros: n zeros
  bool overlaps(uint64_t from, uint64_t n) const {
    return (kind == kWrite || kind == kZeros) && offset < from + n && from < offset + bytes.size();
  }
};

class RecordingFile : public FileWrapper {
 public:
  RecordingFile(FilePtr inner, std::vector<FileEvent>* log) : FileWrapper(std::move(inner)), log_(log) {}
  ssize_t write_at(const void* buf, size_t n, uint64_t offset) override {
    ssize_t put = FileWrapper::write_at(buf, n, offset);
    if (put > 0) {
      const auto* p = static_cast<const uint8_t*>(buf);
      log_->push_back({FileEvent::kWrite, offset, std::vector<uint8_t>(p, p + put)});
    }
    return put;
  }
  int sync() override {
    log_->push_back({FileEvent::kSync});
    return FileWrapper::sync();
  }
  int resize(uint64_t bytes) override {
    log_->push_back({FileEvent::kResize, bytes});
    return FileWrapper::resize(bytes);
  }
  int reserve_zeros(uint64_t offset, uint64_t n) override {
    int err = FileWrapper::reserve_zeros(offset, n);
    if (err == 0) log_->push_back({FileEvent::kZeros, offset, std::vector<uint8_t>(n, 0)});
    return err;
  }

 private:
  std::vector<FileEvent>* log_;
};

// Opens of `path` through `target` come back recording into `log`.
class RecordingEnv : public EnvWrapper {
 public:
  RecordingEnv(Env* target, std::string path, std::vector<FileEvent>* log)
      : EnvWrapper(target), path_(std::move(path)), log_(log) {}
  int open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode = 0666) override {
    int err = EnvWrapper::open(path, flags, file, mode);
    if (err == 0 && path == path_) *file = std::make_unique<RecordingFile>(std::move(*file), log_);
    return err;
  }

 private:
  std::string path_;
  std::vector<FileEvent>* log_;
};

// `before` with the writes, zeros and resizes of events [from, to) applied.
inline std::vector<uint8_t> replay(std::vector<uint8_t> before, const std::vector<FileEvent>& events, size_t from,
                                   size_t to) {
  for (size_t i = from; i < to; ++i) {
    const FileEvent& e = events[i];
    if (e.kind == FileEvent::kResize) before.resize(e.offset);
    if (e.kind != FileEvent::kWrite && e.kind != FileEvent::kZeros) continue;
    if (before.size() < e.offset + e.bytes.size()) before.resize(e.offset + e.bytes.size());
    std::copy(e.bytes.begin(), e.bytes.end(), before.begin() + static_cast<ptrdiff_t>(e.offset));
  }
  return before;
}

}  // namespace vaultix::test
