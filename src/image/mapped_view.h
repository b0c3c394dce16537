// A read-only window on the whole image file.
//
// A command reads many small pieces of metadata: the map, and directory
// groups that lie scattered between the files' groups. Through the window
// each costs one copy and no system call. The window holds nothing of its
// own: it shows the file as it is now, including whatever this or another
// process has just written to it, exactly as a positioned read would.
//
// Bulk data (file contents) is not read through it: every page touched
// stays counted in the process's resident memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vaultix {

class MappedView {
 public:
  MappedView() = default;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() { unmap(); }

  // Maps the regular file open on `fd`, as long as it is now. Leaves the
  // window empty for any other file or when the host refuses. The first
  // mapping installs the process's SIGBUS handler, which `copy` relies on;
  // a SIGBUS raised anywhere else still ends the program.
  void map(int fd);
  void unmap();

  // Copies n bytes from `offset` into dst. False, with dst undefined, when
  // they are not all inside the window or a page of them could not be read
  // (the file became shorter since it was mapped, or the host disk failed);
  // the caller then reads them the ordinary way, which tells the two apart.
  bool copy(uint64_t offset, void* dst, size_t n) const;

 private:
  const uint8_t* base_ = nullptr;
  size_t length_ = 0;
};

}  // namespace vaultix
