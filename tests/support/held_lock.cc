/*
 * Takes a shared or exclusive lock in the constructor and keeps it until release() or the
 * destructor closes the file.
 */
#include "support/held_lock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "image/image_lock.h"

namespace vaultix::test {

#ifdef _WIN32

HeldLock::HeldLock(const std::string& path, bool exclusive) {
  EXPECT_EQ(host_env()->open(path, kOpenRead, &file_), 0) << path;
  if (file_) {
    EXPECT_EQ(file_->lock(exclusive ? LockMode::kExclusive : LockMode::kShared, false), 0) << path;
  }
}

HeldLock::~HeldLock() { release(); }

void HeldLock::release() { file_.reset(); }

#else

HeldLock::HeldLock(const std::string& path, bool exclusive) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  EXPECT_GE(fd_, 0) << path;
  EXPECT_EQ(flock(fd_, exclusive ? LOCK_EX : LOCK_SH), 0);
}

HeldLock::~HeldLock() { release(); }

void HeldLock::release() {
  if (fd_ >= 0) close(fd_);
  // The destructor calls release() again; without this reset it could close a descriptor number
  // that has since been given to another file.
  fd_ = -1;
}

#endif

}  // namespace vaultix::test
