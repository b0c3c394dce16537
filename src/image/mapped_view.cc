#include "image/mapped_view.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vaultix {

namespace {

// A page of a file mapping that cannot be read raises SIGBUS in the reading
// instruction. The copy below is the only code that reads the window, so the
// handler jumps back to it; any other SIGBUS is the program's own fault and
// ends it as it would have without the handler. A signal handler can only
// reach its way back through a global.
sigjmp_buf* volatile copy_in_progress = nullptr;

void on_bus_error(int sig, siginfo_t*, void*) {
  if (copy_in_progress != nullptr) siglongjmp(*copy_in_progress, 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_bus_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  // Not blocked while handled: the jump leaves the handler without
  // restoring the signal mask, which would otherwise keep SIGBUS blocked.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void MappedView::map(int fd, uint64_t length) {
  unmap();
  if (length == 0) return;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0 && (page & (page - 1)) == 0) {
    page_ = static_cast<size_t>(page);
    page_shift_ = static_cast<unsigned>(__builtin_ctzl(static_cast<unsigned long>(page)));
  }
  size_t pages = (length + page_ - 1) / page_;
  // Address space only: no memory, nothing readable until a page is shown.
  void* base = mmap(nullptr, pages * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return;
  state_.reset(static_cast<uint8_t*>(std::calloc(pages, 1)));
  if (state_ == nullptr) {
    munmap(base, pages * page_);
    return;
  }
  install_bus_handler();
  base_ = static_cast<uint8_t*>(base);
  span_ = pages * page_;
  length_ = length;
  fd_ = fd;
}

void MappedView::unmap() {
  if (base_ != nullptr) munmap(base_, span_);
  forget();
}

// Puts the bare reservation back over every mapped page, in one call.
void MappedView::unmap_pages() {
  void* p = mmap(base_, span_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) return;  // the pages stay mapped, and counted
  for (const PageRun& r : runs_) std::memset(&state_[r.first], kAsked, r.end - r.first);
  runs_.clear();
  mapped_ = 0;
}

bool MappedView::show(size_t first, size_t end) {
  size_t lo = first, hi = end;
  while (lo < hi && state_[lo] == kMapped) ++lo;
  while (hi > lo && state_[hi - 1] == kMapped) --hi;
  if (lo == hi) return true;
  if ((end - first) * page_ > kMaxMappedBytes) return false;
  if (mapped_ + (hi - lo) * page_ > kMaxMappedBytes) {
    unmap_pages();
    if (mapped_ != 0) return false;
    lo = first;  // the pages already shown went with the rest
    hi = end;
  }
  size_t bytes = (hi - lo) * page_;
  void* p = mmap(base_ + lo * page_, bytes, PROT_READ, MAP_SHARED | MAP_FIXED, fd_, static_cast<off_t>(lo * page_));
  if (p == MAP_FAILED) return false;
  std::memset(&state_[lo], kMapped, hi - lo);
  runs_.push_back({lo, hi});
  mapped_ += bytes;
  return true;
}

bool MappedView::asked_before(uint64_t offset, size_t n) {
  if (!inside(offset, n)) return false;
  if (n == 0) return true;
  bool all = true;
  for (size_t p = first_page(offset), end = end_page(offset, n); p < end; ++p) {
    if (state_[p] == 0) {
      state_[p] = kAsked;
      all = false;
    }
  }
  return all;
}

bool MappedView::copy(uint64_t offset, void* dst, size_t n) {
  if (!inside(offset, n)) return false;
  if (n == 0) return true;
  return show(first_page(offset), end_page(offset, n)) && guarded_copy(offset, dst, n);
}

bool MappedView::copy_if_asked_before(uint64_t offset, void* dst, size_t n) {
  if (!inside(offset, n)) return false;
  if (n == 0) return true;
  size_t first = first_page(offset), end = end_page(offset, n);
  uint8_t least = kMapped;
  for (size_t p = first; p < end; ++p) least = std::min(least, state_[p]);
  if (least == kMapped) return guarded_copy(offset, dst, n);
  if (least == 0) {
    for (size_t p = first; p < end; ++p) state_[p] = std::max(state_[p], kAsked);
    return false;
  }
  return show(first, end) && guarded_copy(offset, dst, n);
}

bool MappedView::guarded_copy(uint64_t offset, void* dst, size_t n) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    copy_in_progress = nullptr;
    return false;
  }
  copy_in_progress = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // armed before the first byte is read
  std::memcpy(dst, base_ + offset, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy_in_progress = nullptr;
  return true;
}

}  // namespace vaultix
