// The frame every FUSE handler runs in: faults of the image library become
// an errno and the daemon runs on.
//
// The library records the first fault of an operation in img.status and
// stops writing. guarded() reads it after the handler's body, clears it,
// reads header and tree again from the image, so that what the mount holds
// is what the image holds, and returns ENOSPC for a full disk (whose groups
// the library has already given back) or EIO for anything else.
#pragma once

#include <cerrno>

#include "mount/mount_state.h"

namespace vaultix::mount {

// After a failed operation: forgets every cached word and file, re-reads
// header and tree. Open writes are dropped.
void recover(Mount& m);

// The errno of the fault the library recorded, or 0.
int status_errno(const Mount& m);

// Runs `body` (returning 0 or -errno) and maps library faults.
template <typename Body>
int guarded(Mount& m, Body&& body) {
  int result = body();
  if (int err = status_errno(m); err != 0) {
    recover(m);
    return -err;
  }
  return result;
}

}  // namespace vaultix::mount
