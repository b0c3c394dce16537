// The open-image record and the operations that fill, empty and write it.
//
// All work on an image goes through one OpenImage: the image file (a File
// opened through the record's Env, owned by the record), the
// header in memory (numbers in host order, group_bytes in place of
// sectors_per_group, label trimmed) and the directory entries the
// directory code works with. What a command prints, and its verdict, are
// the command's own (commands/command_context.h), not the image's.
//
// Besides the header and those entries, the record keeps what the running
// command has read of the map (`cache`) and of directory files (`dirs`).
// The shell drops both after every command (end_operation), so nothing read
// from an image survives from one command to the next. The file's mapped
// view, where it has one, stays while the image is open; it holds no copy,
// only a window on the file as it is.
//
// A command holds a lock on the image (`lock`) from lock_image to
// end_operation, and reads the header afresh under it: what another program
// changed between two commands is seen, and nothing changes under a
// command while it runs. Faults are values (status.h): no operation
// here ends the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "image/disk_format.h"
#include "image/env.h"
#include "image/group.h"
#include "image/image_io.h"
#include "image/image_lock.h"
#include "image/status.h"

namespace vaultix {

// Growing a vector with this allocator leaves the new elements
// uninitialised (unless a value is given): for buffers that are filled from
// the image right after, so their bytes are not written twice.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using MapWords = std::vector<uint16_t, UninitAllocator<uint16_t>>;

// What one command has read of the map, in disk order, and which words it
// has changed but not yet written. Loaded by pages on demand.
struct MapCache {
  MapWords words;  // valid where page_loaded says so
  std::vector<uint8_t> page_loaded;
  uint32_t dirty_lo = 0;  // dirty words are [dirty_lo, dirty_hi)
  uint32_t dirty_hi = 0;
  bool allocs_pending = false;  // groups left the free chain since the header was written
};

// A directory file's bytes as read from the image.
using ChainBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// Directory files the running command has read, as read, so that a command
// that looks up the same directories many times (clone, wr in a big
// directory) reads each from the image once and walks it without a copy.
// A write to any of a file's groups, or a change of one of their links,
// forgets that file.
struct DirFile {
  ChainBytes bytes;              // as read_chain returns them
  std::vector<GroupNo> groups;   // the chain as it was read
  size_t held = 0;               // bytes the chain's groups hold
  // Where the directory code's next search for a free slot may begin: it
  // has seen that no slot before this offset is free. Kept with these
  // bytes and gone with them (0: from the first slot).
  size_t free_search_from = 0;
};

struct DirCache {
  std::unordered_map<GroupNo, DirFile> files;  // by first group
  // Groups of the files kept (or once kept, this command): a write to any
  // other group, the usual case, is told apart without a search. The
  // bitmap outlives the command; only the groups marked in it are cleared,
  // so a command that keeps one directory does not sweep 8 KB twice.
  std::vector<bool> held;
  std::vector<GroupNo> marked;  // the groups set in held
  // For each group set in held, the first group of the one file kept with
  // it, or kSharedGroup once a second file has held it too (a damaged image
  // may share groups): a write to a held group then forgets that one file
  // without a search of them all.
  static constexpr uint16_t kSharedGroup = 0;  // no kept file starts at group 0: it holds the header
  std::vector<uint16_t> owner;

  const DirFile& keep(GroupNo first, DirFile file);
  void forget_group(GroupNo group);
  void forget_file(GroupNo first) { files.erase(first); }
  void clear() {
    files.clear();
    for (GroupNo g : marked) held[group_word(g)] = false;
    marked.clear();
  }
};

// A group taken from the free chain during the running operation, kept so a
// full disk can give every group back.
struct Allocation {
  GroupNo group;
  GroupNo predecessor;  // kNoGroup for none
};

struct OpenImage {
  Env* env = default_env();  // where `file` and the image's path are opened
  FilePtr file;              // the image, while one is open
  QxlHeader header{};
  uint16_t map0 = 0;
  DirEntry cur_dir{};
  DirEntry root_dir{};
  std::string path;
  int open_flags = 0;
  MapCache cache;
  DirCache dirs;
  std::vector<Allocation> journal;
  Status status;  // the running operation's first fault
  // -S: every change is on stable storage before its command ends, and a
  // change's data before the entry that names it (sync_point). Otherwise
  // the image is synced once, when it is closed.
  bool durable = false;
  bool unsynced = false;  // written since the last sync
  ImageLock lock;      // held for the running command; let go before `file` closes (declared after it)
  // Called once when a lock this record asks for is held by another
  // program, before waiting for it (with the record as context); null:
  // wait without a word.
  ImageLock::WaitNotice lock_notice = nullptr;

  OpenImage() = default;
  OpenImage(const OpenImage&) = delete;
  OpenImage& operator=(const OpenImage&) = delete;
  ~OpenImage();
};

inline bool is_open(const OpenImage& img) { return img.file != nullptr; }
inline bool is_writable(const OpenImage& img) { return (img.open_flags & 3) == 2; }

// Records `fault` (with the host's errno, and img.path) unless the running
// operation has recorded one already: the first fault is the one that
// counts. Returns false, so that an operation can end with
// `return record_fault(...)`.
bool record_fault(OpenImage& img, StatusCode fault, int host_errno = 0);

// Clears the status for the next operation, and drops what the failed one
// read (its map and directory caches may hold zeros) and its journal.
void clear_fault(OpenImage& img);

// Opens and validates the image at `path` through img.env with
// img.open_flags (O_RDONLY or O_RDWR), holding a shared lock while it reads
// the header (and none when it returns). Returns 1, or -1: silently, with img.status untouched, when
// the file cannot be opened; with the fault in img.status when the header
// cannot be read or is not that of a usable QXL.WIN image (kNotQxl,
// kUnusable), the file then closed again.
int open_image(OpenImage& img, const std::string& path);
// Why an image could not be opened or used, in the words the programs
// print after the image's path: the kNotQxl and kUnusable texts, else the
// host's strerror text (EIO's when the fault carries no errno).
std::string image_fault_text(const Status& status);

// Ends the running command (end_operation), syncs what was written since
// the last sync (sync_image; a failure is recorded in img.status, which the
// caller reads), and closes the file.
void close_image(OpenImage& img);

// Puts every write made so far on stable storage (File::sync). True when
// it did; false with kHostIo recorded when the host could not.
bool sync_image(OpenImage& img);
// The point between a change's data and the write that names it, and the
// end of a change: with img.durable, sync_image when anything was written
// since the last sync; nothing otherwise. False when a fault is recorded.
bool sync_point(OpenImage& img);

// Takes `mode` on the open image for the running command (waiting while
// another program holds a lock that conflicts, after calling img.lock_notice
// once), then reads it afresh (reload_image). A file system without locks
// (or any lock the host refuses for a reason other than another program's)
// gives neither lock nor wait: the image is used as it was before locks.
// False with the fault in img.status when the header read back is not
// usable.
bool lock_image(OpenImage& img, LockMode mode);

// Forgets what was read of the map and directory files (nothing may be
// pending) and reads the header again: root, free chain and counts are as
// the last command of any program left them. For a caller that has just
// taken a lock; false as load_header.
bool reload_image(OpenImage& img);

// Header and map0 in their disk form, as write_header writes them (the
// count not raised).
HeaderBlock disk_header_block(const OpenImage& img);

// Raises access_count and writes header and map0 (after any map words the
// operation changed). False when a fault is recorded.
bool write_header(OpenImage& img);

// Reads header and map0 from the image and makes them the record's, in
// their in-memory form (root_dir rebuilt; cur_dir is left alone). False,
// leaving the record's header as it was, with kNotQxl when the file does
// not begin with "QLWA", kUnusable when its group size or count cannot be
// used, kHostIo when it cannot be read.
bool load_header(OpenImage& img);

// Ends the running command: writes what is pending, makes it durable with
// img.durable (sync_point: a failure is recorded in img.status), drops the
// caches and lets go of the lock.
void end_operation(OpenImage& img);
// As end_operation, but the directory files read stay cached, for a program
// that is the image's only writer while it holds its lock (vaultix-mount):
// every write goes through this record and forgets the files it changes,
// so what is kept stays true from one command to the next.
void end_operation_keeping_dirs(OpenImage& img);

// The label as text: up to the first NUL within the 20 bytes.
std::string label_text(const QxlHeader& h);

}  // namespace vaultix
