// A lock on a file that the test holds as another program would, until it
// lets go. On POSIX it is flock, taken without the library; Windows locks
// are byte ranges whose place is the host environment's own choice, so
// there the library's host environment takes it.
#pragma once

#include <memory>
#include <string>

#include "image/env.h"

namespace vaultix::test {

class HeldLock {
 public:
  HeldLock(const std::string& path, bool exclusive);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release();

 private:
#ifdef _WIN32
  FilePtr file_;
#else
  int fd_ = -1;
#endif
};

}  // namespace vaultix::test
