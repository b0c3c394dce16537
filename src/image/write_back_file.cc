/*
 * Small writes land in 64 KB page copies keyed by page number, and a flush hands the written part
 * of each to the wrapped file in ascending offset. Reads and size lay those pages and the furthest
 * written end over what the host file holds, so callers see one consistent file. Whatever must
 * reach the host in order (large writes, resizes, zero reservations, syncs) flushes first and goes
 * on only if that succeeded.
 */
#include "image/write_back_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vaultix {

namespace {

// Reads all of [offset, offset + n) that the file holds; what lies past its
// end stays as it is in `buf`. 0 or an errno.
int read_fully(File& file, uint8_t* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t got = file.read_at(buf, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    buf += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return 0;
}

}  // namespace

ssize_t WriteBackFile::read_at(void* buf, size_t n, uint64_t offset) {
  if (pages_.empty()) return inner().read_at(buf, n, offset);
  uint64_t size_now = 0;
  if (int err = size(&size_now); err != 0) return errno = err, -1;
  if (offset >= size_now) return 0;
  // Keeps the loop inside the file: with 100 bytes on the host and a held write ending at 70010, a
  // read of 200 at 69900 gives 110.
  n = static_cast<size_t>(std::min<uint64_t>(n, size_now - offset));
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    uint64_t at = offset + done;
    uint64_t index = at / kPageBytes;
    size_t in_page = static_cast<size_t>(at % kPageBytes);
    size_t take = std::min(n - done, kPageBytes - in_page);
    if (auto p = pages_.find(index); p != pages_.end()) {
      std::memcpy(out + done, p->second.bytes.get() + in_page, take);
    } else {
      std::memset(out + done, 0, take);  // past the host file's end: zeros up to the writes held
      if (int err = read_fully(inner(), out + done, take, at); err != 0) return errno = err, -1;
    }
    done += take;
  }
  return static_cast<ssize_t>(n);
}

WriteBackFile::Page* WriteBackFile::page_for_write(uint64_t index, int* err) {
  if (auto p = pages_.find(index); p != pages_.end()) return &p->second;
  // With a limit of 4 MB, 64 pages fit and asking for a 65th flushes them all. That frees every
  // Page, so a pointer returned earlier is dead after the next call.
  if (pages_.size() * kPageBytes >= limit_ && (*err = flush()) != 0) return nullptr;
  Page page;
  page.bytes.reset(new uint8_t[kPageBytes]());
  // The host's bytes are needed because one range covers all writes to a page: writes to [10, 20)
  // and [100, 110) go out as [10, 110), gap included.
  if ((*err = read_fully(inner(), page.bytes.get(), kPageBytes, index * kPageBytes)) != 0) return nullptr;
  // With hi at 0 this is an empty range, which the first write's min and max turn into its own
  // bounds.
  page.lo = kPageBytes;
  return &pages_.emplace(index, std::move(page)).first->second;
}

ssize_t WriteBackFile::write_at(const void* buf, size_t n, uint64_t offset) {
  if (n >= kDirectBytes) {
    // Held pages sent after this write would put older bytes over it, and left in place they would
    // hide it from reads.
    if (int err = flush(); err != 0) return errno = err, -1;
    return inner().write_at(buf, n, offset);
  }
  const auto* in = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    uint64_t at = offset + done;
    size_t in_page = static_cast<size_t>(at % kPageBytes);
    size_t take = std::min(n - done, kPageBytes - in_page);
    int err = 0;
    Page* page = page_for_write(at / kPageBytes, &err);
    if (page == nullptr) {
      if (done > 0) break;
      return errno = err, -1;
    }
    std::memcpy(page->bytes.get() + in_page, in + done, take);
    page->lo = std::min(page->lo, in_page);
    page->hi = std::max(page->hi, in_page + take);
    done += take;
  }
  written_end_ = std::max(written_end_, offset + done);
  return static_cast<ssize_t>(done);
}

int WriteBackFile::size(uint64_t* bytes) {
  if (int err = inner().size(bytes); err != 0) return err;
  *bytes = std::max(*bytes, written_end_);
  return 0;
}

int WriteBackFile::flush() {
  int result = 0;
  for (const auto& [index, page] : pages_) {
    if (page.lo >= page.hi) continue;
    int err = write_fully(inner(), page.bytes.get() + page.lo, page.hi - page.lo, index * kPageBytes + page.lo);
    // The first error is kept, while later pages are still tried.
    if (err != 0 && result == 0) result = err;
  }
  pages_.clear();
  written_end_ = 0;
  return result;
}

int WriteBackFile::sync() {
  if (int err = flush(); err != 0) return err;
  return inner().sync();
}

int WriteBackFile::resize(uint64_t bytes) {
  if (int err = flush(); err != 0) return err;
  return inner().resize(bytes);
}

int WriteBackFile::reserve_zeros(uint64_t offset, uint64_t n) {
  if (int err = flush(); err != 0) return err;
  return inner().reserve_zeros(offset, n);
}

}  // namespace vaultix
