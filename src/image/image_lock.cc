#include "image/image_lock.h"

#include <cerrno>

#include "image/env.h"

namespace vaultix {

std::string waiting_notice(const std::string& path) { return "Waiting for " + path + ": in use by another program"; }

namespace {

// Errors by which a file system says it has no locks, rather than that
// this lock failed.
bool locks_unsupported(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

}  // namespace

int ImageLock::acquire(File& file, LockMode mode, WaitNotice notice, void* context) {
  if (file_ != nullptr && file_ != &file) release();
  int err = file.lock(mode, false);
  if (err == EWOULDBLOCK) {
    if (notice != nullptr) notice(context);
    err = file.lock(mode, true);
  }
  if (err != 0) {
    // A failed conversion may have dropped the lock held before: hold none.
    if (file_ == &file) release();
    return locks_unsupported(err) ? 0 : err;
  }
  file_ = &file;
  return 0;
}

bool ImageLock::try_acquire(File& file, LockMode mode) {
  if (file_ != nullptr && file_ != &file) release();
  int err = file.lock(mode, false);
  if (err == 0) {
    file_ = &file;
    return true;
  }
  if (file_ == &file) release();
  return err != EWOULDBLOCK;
}

void ImageLock::release() {
  if (file_ == nullptr) return;
  file_->unlock();
  file_ = nullptr;
}

}  // namespace vaultix
