// The frame every FUSE handler runs in: faults of the image library become
// an errno and the daemon runs on.
//
// Library code reports a failed transfer or a full disk by ending the
// program through end_program, or as img.status. The mount installs an
// ending hook that throws LibraryEnded instead; guarded() catches it (and
// reads img.status), re-reads the header and the tree from the image, so
// that what the mount holds is what the image holds, and returns EIO, or
// ENOSPC for a full disk (whose groups the library has already given back).
#pragma once

#include <cerrno>

#include "mount/mount_state.h"

namespace vaultix::mount {

struct LibraryEnded {
  int status;  // 0: the disk is full; anything else: a host I/O error
};

// Makes end_program throw LibraryEnded; called once before the first
// request.
void install_ending_hook();

// After a failed operation: forgets every cached word and file, re-reads
// header and tree. Open writes are dropped.
void recover(Mount& m);

// The errno of the fault the last library call recorded, or 0; clears it.
int take_status_errno(Mount& m);

// Runs `body` (returning 0 or -errno) and maps library faults.
template <typename Body>
int guarded(Mount& m, Body&& body) {
  int result;
  try {
    result = body();
  } catch (const LibraryEnded& ended) {
    take_status_errno(m);
    recover(m);
    return ended.status == 0 ? -ENOSPC : -EIO;
  }
  if (int err = take_status_errno(m); err != 0) {
    recover(m);
    return -err;
  }
  return result;
}

}  // namespace vaultix::mount
