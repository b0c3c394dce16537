// Host files kept in memory, and transfers that fail on purpose: the Env
// tests and fuzzers use so that nothing they do needs or reaches a host
// file, and so that a chosen write can fail, stop short or never happen.
//
// A MemoryEnv owns its files (by path) for its whole life; a File opened on
// one shares its bytes with every other open of that path, and locks as
// flock does: two opens lock each other out. Nothing can wait for a lock
// here (one thread holds them all), so a conflicting lock asked for with
// waiting fails with EDEADLK. Folders are names made with make_dir: a
// folder lists the files and folders whose paths are its own, a '/' and
// one more component. Streams (FILE*), pipes and commands are the
// host's and are refused.
//
// A FaultPlan says which transfers fail and counts them; FaultyFile applies
// one to any File (a MemoryFile or a host one), FaultyEnv to every file an
// Env opens at one path. The plan is the caller's and must outlive them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/env.h"

namespace vaultix {

struct FaultPlan {
  // The fail_write-th write (counting from 1) fails with write_errno. With
  // short_first it transfers half of its bytes and the one after it fails,
  // as a disk filling up mid-write does.
  int fail_write = 0;
  int write_errno = EIO;
  bool short_first = false;
  // The fail_read-th read fails with read_errno; with read_errno 0 it stops
  // short after half and the next finds nothing, inside the file.
  int fail_read = 0;
  int read_errno = EIO;
  // From the stop_before_write-th write on, nothing more reaches the file,
  // and each write says it did: the file as a program killed just before
  // that write left it. A resize is then dropped too, and zeros cannot be
  // reserved (their writes are dropped in turn).
  int stop_before_write = 0;
  // Every transfer that touches [range_from, range_to) fails with
  // range_errno (nothing when range_to is 0).
  uint64_t range_from = 0;
  uint64_t range_to = 0;
  int range_errno = EIO;

  // Counted as the transfers happen.
  int reads = 0;
  int writes = 0;
  int header_writes = 0;   // writes at offset 0
  bool failed = false;     // a transfer has failed (not counting a short first part)
  bool stopped = false;    // writes are being dropped (stop_before_write)
  int late_transfers = 0;  // transfers asked for after a failure
};

// Passes every call to another File, which it owns: a substitute
// overrides what it changes. It has no view, so every read is a transfer
// the substitute sees.
class FileWrapper : public File {
 public:
  explicit FileWrapper(FilePtr inner) : inner_(std::move(inner)) {}
  FilePtr release() { return std::move(inner_); }
  File& inner() { return *inner_; }

  ssize_t read_at(void* buf, size_t n, uint64_t offset) override { return inner_->read_at(buf, n, offset); }
  ssize_t write_at(const void* buf, size_t n, uint64_t offset) override { return inner_->write_at(buf, n, offset); }
  int size(uint64_t* bytes) override { return inner_->size(bytes); }
  int sync() override { return inner_->sync(); }
  int resize(uint64_t bytes) override { return inner_->resize(bytes); }
  int reserve_zeros(uint64_t offset, uint64_t n) override { return inner_->reserve_zeros(offset, n); }
  int lock(LockMode mode, bool wait) override { return inner_->lock(mode, wait); }
  void unlock() override { inner_->unlock(); }
  bool is_regular() override { return inner_->is_regular(); }
  bool is_directory() override { return inner_->is_directory(); }
  FileId id() override { return inner_->id(); }
  int set_mtime(int64_t unix_seconds) override { return inner_->set_mtime(unix_seconds); }
  int descriptor() override { return inner_->descriptor(); }

 private:
  FilePtr inner_;
};

// `inner` with the plan's faults; everything else passes through.
class FaultyFile : public FileWrapper {
 public:
  FaultyFile(FilePtr inner, FaultPlan* plan) : FileWrapper(std::move(inner)), plan_(plan) {}
  ssize_t read_at(void* buf, size_t n, uint64_t offset) override;
  ssize_t write_at(const void* buf, size_t n, uint64_t offset) override;
  int resize(uint64_t bytes) override;
  int reserve_zeros(uint64_t offset, uint64_t n) override;

 private:
  bool in_range(size_t n, uint64_t offset) const;
  FaultPlan* plan_;
};

// Opens of `path` through `target` come back as FaultyFiles with the plan.
class FaultyEnv : public EnvWrapper {
 public:
  FaultyEnv(Env* target, std::string path, FaultPlan* plan)
      : EnvWrapper(target), path_(std::move(path)), plan_(plan) {}
  int open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode = 0666) override;

 private:
  std::string path_;
  FaultPlan* plan_;
};

class MemoryEnv : public Env {
 public:
  // One file's bytes and the locks its opens hold.
  struct Node {
    std::vector<uint8_t> bytes;
    int shared = 0;       // opens holding a shared lock
    bool exclusive = false;
    uint64_t inode = 0;
    bool reserve_refused = true;  // reserve_zeros answers EOPNOTSUPP, as many hosts do
    int64_t mtime = 0;
    unsigned mode = 0644;
  };

  MemoryEnv() = default;
  MemoryEnv(const MemoryEnv&) = delete;
  MemoryEnv& operator=(const MemoryEnv&) = delete;

  // Makes `path` a file holding `bytes` (replacing what was there).
  void put(const std::string& path, std::vector<uint8_t> bytes);
  // The bytes of `path` now; null when there is no such file.
  const std::vector<uint8_t>* bytes(const std::string& path) const;
  // Lets the files of `path` reserve zeros (as a host with fallocate).
  void allow_reserve(const std::string& path);

  int open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode = 0666) override;
  int stat(const std::string& path, PathStat* st) override;
  int stat_stream(FILE* stream, PathStat* st) override;
  int remove(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int temp_file(FilePtr* file) override;
  int list_dir(const std::string& path, std::vector<std::string>* names) override;
  int make_dir(const std::string& path, unsigned mode) override;
  int set_mtime(const std::string& path, int64_t unix_seconds) override;
  FILE* temp_stream(bool in_memory) override;
  FILE* open_stream(const std::string& path, const char* mode) override;
  FILE* open_pipe(const std::string& command) override;
  int close_pipe(FILE* pipe) override;
  int run_shell(const std::string& command) override;

 private:
  std::shared_ptr<Node> make_node();
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<std::string, std::shared_ptr<Node>> dirs_;  // the bytes unused
  uint64_t next_inode_ = 1;
};

}  // namespace vaultix
