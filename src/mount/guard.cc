#include "mount/guard.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

#include "image/ending.h"
#include "image/map.h"

namespace vaultix::mount {

namespace {

[[noreturn]] void throw_ending(int status) { throw LibraryEnded{status}; }

}  // namespace

void install_ending_hook() { set_ending_hook(throw_ending); }

int take_status_errno(Mount& m) {
  ImageStatus& status = m.img.status;
  if (status.ok()) return 0;
  int err = status.fault == ImageFault::kDiskFull ? ENOSPC : EIO;
  status = ImageStatus{};
  return err;
}

void recover(Mount& m) {
  OpenImage& img = m.img;
  img.cache = MapCache{};  // words the failed operation changed are not written
  img.dirs.clear();
  img.journal.clear();
  m.pending.clear();
  for (auto& [handle, node] : m.handles) node = kNoNode;  // node numbers start afresh
  m.runs.clear();
  try {
    HeaderBlock block = read_header_block(img);
    img.header = block.header;
    img.map0 = block.map0;
    adopt_header(img);
    img.cur_dir = img.root_dir;
    m.tree.load(img, m.options.trailers);
  } catch (const LibraryEnded&) {
    m.broken = true;
  }
  if (!img.status.ok()) m.broken = true;
  img.status = ImageStatus{};
  if (m.broken) log_line(m, "%s: the image cannot be read back; writes are refused", img.path.c_str());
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
