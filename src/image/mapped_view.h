// A read-only view of the image file, shown a few pages at a time.
//
// A command reads many small pieces of metadata: the map, and directory
// groups that lie scattered between the files' groups. Through the view
// each costs one copy and no system call once its pages have been shown.
// The view holds nothing of its own: it shows the file as it is now,
// including whatever this or another process has just written to it,
// exactly as a positioned read would.
//
// Every page a mapping shows counts in the process's resident memory, and
// the kernel fills a fault with all the cached pages around it that lie in
// the same mapping. One mapping of the whole image would therefore hold far
// more than was read, the more of the image the page cache holds. So the
// view reserves address space for the whole file but maps only the pages
// that pieces were copied from, each at its own place in the reservation
// (so a piece over several pages is still one copy, and a page is mapped
// once however often it is read), and never more than kMaxMappedBytes of
// them: past that it unmaps them all and starts again. Resident memory
// stays bounded at any image and tree size, while a session that reads the
// same directories command after command maps their pages once.
//
// Bulk data (file contents) is not read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vaultix {

class MappedView {
 public:
  static constexpr size_t kMaxMappedBytes = size_t{4} << 20;

  MappedView() = default;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() { unmap(); }

  // Shows the regular file open on `fd` (not owned: it must stay open while
  // the view is in use), `length` bytes long as it is now. Leaves the view
  // empty when that is 0 or the host refuses. The first mapping installs the
  // process's SIGBUS handler, which `copy` relies on; a SIGBUS raised
  // anywhere else still ends the program.
  void map(int fd, uint64_t length);
  void unmap();

  // Copies n bytes from `offset` into dst. False, with dst undefined, when
  // they are not all inside the file's length as it was when mapped, the
  // host refuses to map them, or a page of them could not be read (the file
  // became shorter since it was mapped, or the host disk failed); the caller
  // then reads them the ordinary way, which tells these apart.
  bool copy(uint64_t offset, void* dst, size_t n);

  // True when every page of [offset, offset + n) was asked about before;
  // marks them asked about. Mapping a page costs more than reading it once,
  // so a caller maps only what it reads a second time.
  bool asked_before(uint64_t offset, size_t n);

  // asked_before and then copy, in one look at the pages: the path of every
  // metadata read, which in a long session finds its pages mapped nearly
  // always. False when the pages were not all asked about before (they are
  // now) or copy would fail.
  bool copy_if_asked_before(uint64_t offset, void* dst, size_t n);

  // Bytes of the file now mapped: at most kMaxMappedBytes.
  size_t mapped_bytes() const { return mapped_; }

 private:
  struct PageRun {
    size_t first, end;  // page numbers
  };
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  // Maps whatever of pages [first, end) is not mapped yet; false when the
  // host refuses or the pages alone are more than the view may map.
  bool show(size_t first, size_t end);
  void unmap_pages();
  bool inside(uint64_t offset, size_t n) const {
    return base_ != nullptr && offset <= length_ && n <= length_ - offset;
  }
  // Pages [first, end) that hold bytes [offset, offset + n), n > 0.
  size_t first_page(uint64_t offset) const { return static_cast<size_t>(offset >> page_shift_); }
  size_t end_page(uint64_t offset, size_t n) const {
    return static_cast<size_t>((offset + n - 1) >> page_shift_) + 1;
  }
  bool guarded_copy(uint64_t offset, void* dst, size_t n);
  // Back to showing nothing, once whatever was mapped has been let go.
  void forget() {
    base_ = nullptr;
    span_ = 0;
    length_ = 0;
    fd_ = -1;
    state_.reset();
    runs_.clear();
    mapped_ = 0;
  }

  uint8_t* base_ = nullptr;  // the reservation: the file's page p at base_ + p * page_
  size_t span_ = 0;          // bytes reserved
  uint64_t length_ = 0;      // the file's length when mapped
  size_t page_ = 4096;    // a power of two, as the host's page size always is
  unsigned page_shift_ = 12;
  int fd_ = -1;
  // One byte per page of the file: kAsked or kMapped once it has been.
  // Allocated zeroed and untouched, so only entries of pages once read take
  // memory.
  static constexpr uint8_t kAsked = 1, kMapped = 2;
  std::unique_ptr<uint8_t[], Free> state_;
  std::vector<PageRun> runs_;  // what is mapped, to clear state_ again
  size_t mapped_ = 0;
};

}  // namespace vaultix
