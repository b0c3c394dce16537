// Small host files read whole, and read ahead of an import run by a few
// threads where the host allows it (Env::concurrent_opens). Opening and
// reading thousands of small files is most of what a tree's import costs,
// and a host does that for several files at once faster than for one after
// another.
//
// The run sees what it would see opening each file itself when it reaches
// it: the same open, the same bytes or read failure, item by item in plan
// order. Each file is used by one thread at a time and handed over whole; a
// few files at most are read ahead of the run, so memory stays small. Files
// read ahead but never reached (the run stopped) are closed unused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dir/tree_import.h"
#include "image/env.h"

namespace vaultix {

// Files below this size are read in one transfer.
inline constexpr uint64_t kWholeReadBytes = uint64_t{1} << 16;

// Reads `file` from its start to its end, asking for at most `size` + 1
// bytes (one more than it is expected to hold, to see its end without
// another read): 0 with *bytes holding what was read, or the errno of a
// failed read (*bytes then holds what came before it).
int read_whole(File& file, uint64_t size, std::vector<uint8_t>* bytes);

// A host file as a run item finds it: opened, and with `whole` when its
// planned size is below kWholeReadBytes, read whole.
struct HostFileRead {
  int open_errno = 0;  // why it could not be opened, or 0
  FilePtr file;        // null once read whole at its planned size (nothing more is asked of it)
  bool read = false;  // read whole: bytes and read_errno tell how it went
  std::vector<uint8_t> bytes;
  int read_errno = 0;
};

HostFileRead read_host_file(Env& env, const std::string& path, uint64_t planned_bytes, bool whole);

// The files of a plan's items read ahead of the run; never the file
// `written` (the image the run writes, should it be among the sources: it
// is read when the run reaches it, as it then is).
class HostReadAhead {
 public:
  HostReadAhead(Env& env, const std::vector<ImportItem>& items, FileId written);
  ~HostReadAhead();
  HostReadAhead(const HostReadAhead&) = delete;
  HostReadAhead& operator=(const HostReadAhead&) = delete;

  // Item i's file (a file item): read ahead, or opened now (read whole now
  // when it is small and not the file written). Files are taken in plan
  // order; folders are not.
  HostFileRead take(size_t i);

 private:
  static constexpr size_t kThreads = 3;
  static constexpr size_t kWindow = 64;  // items read ahead of the one the run is at, at most
  static constexpr size_t kBatch = 8;    // items a reader takes on at a time

  struct Slot {
    bool ready = false;
    size_t item = 0;
    bool read_ahead = false;  // read here, not left to take
    HostFileRead file;
  };

  bool wanted(size_t i) const {
    return !items_[i].is_dir && items_[i].bytes < kWholeReadBytes && !(items_[i].host_id == written_);
  }
  void work();
  HostFileRead finish_take(size_t i, Slot slot);

  Env& env_;
  const std::vector<ImportItem>& items_;
  FileId written_;
  std::vector<Slot> slots_;  // item i in slots_[i % kWindow]
  size_t next_ = 0;          // the next item a reader takes on
  size_t taken_ = 0;         // items the run is done with
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> readers_;
};

}  // namespace vaultix
