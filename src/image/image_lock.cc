#include "image/image_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace vaultix {

std::string waiting_notice(const std::string& path) { return "Waiting for " + path + ": in use by another program"; }

namespace {

// Errors by which a file system says it has no locks, rather than that
// this lock failed.
bool locks_unsupported(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

int flock_retrying(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int lock_op(LockMode mode) { return mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH; }

}  // namespace

int ImageLock::acquire(int fd, LockMode mode, WaitNotice notice, void* context) {
  if (fd_ >= 0 && fd_ != fd) release();
  int err = flock_retrying(fd, lock_op(mode) | LOCK_NB);
  if (err == EWOULDBLOCK) {
    if (notice != nullptr) notice(context);
    err = flock_retrying(fd, lock_op(mode));
  }
  if (err != 0) {
    // A failed conversion may have dropped the lock held before: hold none.
    if (fd_ == fd) release();
    return locks_unsupported(err) ? 0 : err;
  }
  fd_ = fd;
  return 0;
}

bool ImageLock::try_acquire(int fd, LockMode mode) {
  if (fd_ >= 0 && fd_ != fd) release();
  int err = flock_retrying(fd, lock_op(mode) | LOCK_NB);
  if (err == 0) {
    fd_ = fd;
    return true;
  }
  if (fd_ == fd) release();
  return err != EWOULDBLOCK;
}

void ImageLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  fd_ = -1;
}

}  // namespace vaultix
