#include "image/mapped_view.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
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

void MappedView::map(int fd) {
  unmap();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  auto length = static_cast<size_t>(st.st_size);
  void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return;
  install_bus_handler();
  base_ = static_cast<const uint8_t*>(base);
  length_ = length;
}

void MappedView::unmap() {
  if (base_ != nullptr) munmap(const_cast<uint8_t*>(base_), length_);
  base_ = nullptr;
  length_ = 0;
}

bool MappedView::copy(uint64_t offset, void* dst, size_t n) const {
  if (base_ == nullptr || offset > length_ || n > length_ - offset) return false;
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
