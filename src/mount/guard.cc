/*
 * Picks the errno for a fault the image library recorded, and after one drops what the mount has
 * cached and rebuilds it from the image. A reload that fails as well sets m.broken, which outlasts
 * the fault.
 */
#include "mount/guard.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace vaultix::mount {

int status_errno(const Mount& m) {
  const Status& status = m.img.status;
  if (status.ok()) return 0;
  return status.code == StatusCode::kDiskFull ? ENOSPC : EIO;
}

void recover(Mount& m) {
  OpenImage& img = m.img;
  clear_fault(img);  // words the failed operation changed are not written
  m.known_sound = false;
  m.pending.clear();
  m.runs.clear();
  m.chains.clear();
  for (auto& [handle, node] : m.handles) node = kNoNode;  // node numbers start afresh
  if (load_header(img)) {
    img.cur_dir = img.root_dir;
    m.tree.load(img, m.options.trailers);
  }
  if (!img.status.ok()) {
    m.broken = true;
    log_line(m, "%s: the image cannot be read back; writes are refused", img.path.c_str());
  }
  // Cleared even when the reload failed, or status_errno() would report the same fault again for
  // the next operation.
  clear_fault(img);
}

void log_line(const Mount& m, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (m.options.foreground) {
    std::fputs("vaultix-mount: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
  } else {
    vsyslog(LOG_ERR, format, args);
  }
  va_end(args);
}

}  // namespace vaultix::mount
