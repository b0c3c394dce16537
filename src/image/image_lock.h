// Advisory locks on an image file, so that two programs never change one
// image at the same moment.
//
// A command that may change the image holds an exclusive lock for its whole
// run, a command that only reads holds a shared one. Locks are the File's
// (env.h): they belong to the open file, so they are gone when it is
// closed, also when a program is killed. Two opens of one file, even in
// one process, lock each other out.
#pragma once

#include <string>

namespace vaultix {

class File;

enum class LockMode { kShared, kExclusive };

// The line a program shows (without its newline) before it waits for a
// lock another program holds on the image at `path`: every program says
// it in the same words. The library only makes the text.
std::string waiting_notice(const std::string& path);

// Holds at most one lock on one open file; the destructor releases it.
// The file itself is the caller's and must outlive the lock.
class ImageLock {
 public:
  using WaitNotice = void (*)(void* context);

  ImageLock() = default;
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;
  ~ImageLock() { release(); }

  // Takes (or converts to) `mode` on file. When another program holds a lock
  // that conflicts, calls `notice` once (when given), then waits for it.
  // Returns 0 when locked, or when the file system does not support locks
  // (the image is then used without one, held() stays false); otherwise
  // the errno of the failure. A conversion is not atomic: another program
  // may take the lock in between, so what was read under the old lock must
  // be read again.
  int acquire(File& file, LockMode mode, WaitNotice notice = nullptr, void* context = nullptr);
  // acquire without waiting: false, holding nothing, when another program
  // holds a lock that conflicts.
  bool try_acquire(File& file, LockMode mode);
  void release();
  bool held() const { return file_ != nullptr; }

 private:
  File* file_ = nullptr;
};

}  // namespace vaultix
