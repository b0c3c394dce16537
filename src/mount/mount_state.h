// Everything one mount holds for its life: the image, its lock, the tree,
// and the files open for writing. The FUSE handlers reach it through the
// request context; they run one at a time (a single-threaded loop), so
// nothing here is locked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "image/chain.h"
#include "image/image_lock.h"
#include "image/open_image.h"
#include "mount/contents.h"
#include "mount/tree.h"

namespace vaultix::mount {

struct MountOptions {
  std::string image;
  std::string mountpoint;
  bool writable = false;    // -w
  bool foreground = false;  // -f
  bool trailers = true;     // off with -o notrailer
  unsigned umask = 0;       // -o umask=: taken off every mode
  std::vector<std::string> fuse_options;  // the -o options FUSE takes
};

// What a file open for writing has not yet put into the image. Writes to a
// file that has groups go straight into them (in place: `placed` says the
// slot's length, date and type are due at the flush); a file truncated to
// nothing, made new, or shown with an added trailer collects its whole new
// contents in `data` instead, which a flush puts in as wr does, so that a
// content that cannot be replaced stays whole. `data` is null otherwise:
// opening for writing alone changes nothing.
struct Pending {
  std::unique_ptr<Contents> data;
  bool dirty = false;                  // `data` differs from the image
  bool placed = false;                 // written in place since the last flush
  bool no_room = false;                // a write found no room: never written
  int opens = 0;                       // handles open for writing
  std::optional<int64_t> unix_date;    // from utimens, for the flush
};

struct Mount {
  MountOptions options;
  OpenImage img;
  ImageLock lock;
  Tree tree;
  std::unordered_map<uint64_t, NodeId> handles;  // by FUSE file handle
  uint64_t next_handle = 1;
  std::unordered_map<NodeId, Pending> pending;
  std::unordered_map<NodeId, std::vector<ByteRun>> runs;  // where read data lies
  std::unordered_map<NodeId, std::vector<GroupNo>> chains;  // files' chains, for writes in place
  std::unique_ptr<FILE, int (*)(FILE*)> scratch{nullptr, std::fclose};  // small contents go in from here
  bool damage_logged = false;
  // The image passed the damage check since it was last read from disk.
  // Only this mount writes it, and every change leaves it sound, so the
  // check (a walk of the whole free chain) is not made again per change.
  bool known_sound = false;
  bool broken = false;  // the image could not be read back after a failure
  // Unix dates shown for what has no date of its own: folders whose QL
  // date is 0 (as vaultix's mkdir makes them) show the image file's date
  // as the mount found it; the root has no slot, so a date set on it is
  // held here for the mount's life.
  int64_t folder_date = 0;
  int64_t root_date = 0;
};

// The mount of the running request.
Mount& current_mount();

// One line in the log: standard error in the foreground, else syslog.
void log_line(const Mount& m, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vaultix::mount
