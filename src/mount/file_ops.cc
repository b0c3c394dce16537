// Files' contents: open, create, read, write, truncate, flush. Reads come
// straight from the image (or from new contents not yet flushed). Writes
// to a file that has groups change them in place (in_place.h); a file
// made new or truncated to nothing collects its new contents in a
// Contents, which a flush puts into the image as wr does: room check, then
// replace.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "dir/entries.h"
#include "dir/file_import.h"
#include "dir/slots.h"
#include "dir/walk.h"
#include "image/ql_date.h"
#include "mount/guard.h"
#include "mount/in_place.h"
#include "mount/open_files.h"
#include "mount/operations.h"

namespace vaultix::mount {

namespace {

constexpr size_t kCopyBytes = 1u << 20;

const std::vector<ByteRun>& runs_of(Mount& m, NodeId id) {
  auto it = m.runs.find(id);
  if (it == m.runs.end()) it = m.runs.emplace(id, file_data_runs(m.img, m.tree.at(id).entry)).first;
  return it->second;
}

// What a read of the file as stored gives: its data, then the trailer
// when one is shown.
size_t read_stored(Mount& m, NodeId id, uint64_t offset, uint8_t* buf, size_t n) {
  const Node& node = m.tree.at(id);
  if (offset >= node.host_size) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, node.host_size - offset));
  uint64_t data = node.trailer ? node.host_size - kTrailerBytes : node.host_size;
  size_t done = 0;
  if (offset < data) done = read_runs(m.img, runs_of(m, id), offset, buf, std::min<uint64_t>(n, data - offset));
  if (node.trailer) {
    uint8_t trailer[kTrailerBytes];
    make_trailer(trailer, node.entry.dataspace);
    for (; done < n; ++done) {
      uint64_t at = offset + done;
      buf[done] = at >= data ? trailer[at - data] : 0;  // a chain cut short reads as zeros
    }
  }
  return done;
}

// New contents start as the file is now, unless they start empty.
int start_contents(Mount& m, NodeId id, Pending& p, bool empty) {
  if (p.data) return 0;
  auto data = std::make_unique<Contents>();
  if (!empty) {
    std::vector<uint8_t> buf(std::min<uint64_t>(kCopyBytes, m.tree.at(id).host_size));
    for (uint64_t at = 0; at < m.tree.at(id).host_size;) {
      size_t got = read_stored(m, id, at, buf.data(), buf.size());
      if (got == 0) break;
      if (int err = data->write(at, buf.data(), got); err != 0) return -err;
      at += got;
    }
  }
  p.data = std::move(data);
  return 0;
}

// The groups the file's current chain holds, given back when it is
// replaced.
uint32_t held_groups(Mount& m, const DirEntry& e) {
  if (!is_data_group(m.img, first_group(e))) return 0;
  return static_cast<uint32_t>(chain_groups(m.img, first_group(e)).size());
}

// The room check of wr, and the exact count, so that a full disk is
// refused before anything is written.
int check_room(Mount& m, const DirEntry& existing, uint64_t size) {
  if (!room_for(m.img, groups_wanted(m.img, static_cast<int64_t>(size), existing.length))) return -ENOSPC;
  if (groups_for_file(m.img, size) > uint64_t{m.img.header.free_groups} + held_groups(m, existing)) return -ENOSPC;
  return 0;
}

// Puts the pending contents of `id` into the image. A hidden file's new
// contents stay where they are: it has no name to replace.
int commit(Mount& m, NodeId id) {
  Pending& p = m.pending[id];
  // Contents cut short by a full disk must not replace the old ones.
  if (p.no_room) return -ENOSPC;
  if (!p.data) return record_in_place(m, id, p);
  if (!p.dirty || m.tree.at(id).hidden) return 0;
  if (int err = refuse_change(m); err != 0) return err;
  Node& node = m.tree.at(id);
  DirEntry old_entry = node.entry;
  if (int err = check_room(m, old_entry, p.data->size()); err != 0) return err;
  int err = 0;
  FILE* stream = p.data->stream(m.scratch.get(), &err);
  if (stream == nullptr) return -err;

  DirEntry root = m.img.root_dir;
  Placement place = find_placement(m.img, node.full, root);
  NodeId parent = node.parent;
  uint32_t date = ql_date_of_unix(p.unix_date ? *p.unix_date : static_cast<int64_t>(std::time(nullptr)));
  auto now = std::make_unique<DirEntry>();
  if (!replace_file(m.img, node.full, place, stream, date, now.get())) return -EIO;  // guarded() says why
  if (first_group(place.parent) == first_group(m.tree.at(parent).entry)) m.tree.at(parent).entry = place.parent;
  m.tree.sync_root(m.img);
  if (carries_type(m, old_entry, *now)) {
    DirEntry kept = *now;
    kept.type = old_entry.type;
    kept.dataspace = old_entry.dataspace;
    rewrite_slot(m.img, m.tree.at(parent).entry, *now, &kept);
    *now = kept;
  }
  m.tree.update(m.img, id, *now);
  forget_layout(m, id);
  p.dirty = false;
  p.placed = false;
  p.unix_date.reset();
  finish_change(m);
  if (now->type != old_entry.type || now->dataspace != old_entry.dataspace) invalidate(m, id);
  return 0;
}

int open_file(const char* path, fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    NodeId id = m.tree.lookup(path);
    if (id == kNoNode) return -ENOENT;
    if (m.tree.at(id).is_dir()) return -EISDIR;
    bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (writing) {
      if (int err = refuse_change(m); err != 0) return err;
      if (m.tree.at(id).repeats_name) return -EIO;
      Pending& p = m.pending[id];
      p.opens++;
      if (fi->flags & O_TRUNC) {  // the kernel leaves truncating on open to us
        p.data = std::make_unique<Contents>();
        p.dirty = true;
        p.no_room = false;
      }
    }
    fi->fh = m.next_handle++;
    m.handles[fi->fh] = id;
    fi->keep_cache = 1;
    return 0;
  });
}

int create_file(const char* path, mode_t, fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (int err = refuse_change(m); err != 0) return err;
    std::string host, full;
    NodeId dir = m.tree.lookup_parent(path, &host);
    if (dir == kNoNode) return -ENOENT;
    if (int err = new_full_name(m, dir, host, &full); err != 0) return err;
    if (m.tree.at(dir).children.count(host) != 0) return -EEXIST;  // also a name another entry shows under
    DirEntry root = m.img.root_dir;
    Placement place = find_placement(m.img, full, root);
    if (place.existing) return -EEXIST;
    if (first_group(place.parent) != first_group(m.tree.at(dir).entry)) return -EINVAL;  // QL would file it elsewhere
    if (!room_for(m.img, groups_wanted(m.img, 0, 0)) ||
        slot_groups_needed(m.img, m.tree.at(dir).entry) > m.img.header.free_groups)
      return -ENOSPC;
    auto empty = std::make_unique<Contents>();
    int err = 0;
    FILE* stream = empty->stream(m.scratch.get(), &err);
    if (stream == nullptr) return -err;
    DirEntry made;
    if (!replace_file(m.img, full, place, stream, ql_date_of_unix(std::time(nullptr)), &made)) return -EIO;
    m.tree.at(dir).entry = place.parent;
    finish_change(m);
    NodeId id = m.tree.add(m.img, dir, made);
    if (id == kNoNode) return -EIO;
    Pending& p = m.pending[id];
    p.opens++;
    p.data = std::move(empty);
    fi->fh = m.next_handle++;
    m.handles[fi->fh] = id;
    fi->keep_cache = 1;
    return 0;
  });
}

int read_file(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&]() -> int {
    NodeId id = node_of(m, nullptr, fi);
    if (id == kNoNode) return -EIO;
    auto* out = reinterpret_cast<uint8_t*>(buf);
    auto p = m.pending.find(id);
    if (p != m.pending.end() && p->second.data) {
      size_t got = 0;
      if (int err = p->second.data->read(static_cast<uint64_t>(offset), out, size, &got); err != 0) return -err;
      return static_cast<int>(got);
    }
    return static_cast<int>(read_stored(m, id, static_cast<uint64_t>(offset), out, size));
  });
}

int write_file(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&]() -> int {
    NodeId id = node_of(m, nullptr, fi);
    if (id == kNoNode) return -EIO;
    Pending& p = m.pending[id];
    auto* bytes = reinterpret_cast<const uint8_t*>(buf);
    if (writes_in_place(m, id, p)) {
      int err = write_in_place(m, id, p, static_cast<uint64_t>(offset), bytes, size);
      return err != 0 ? err : static_cast<int>(size);
    }
    if (int err = start_contents(m, id, p, false); err != 0) return err;
    uint64_t end = std::max<uint64_t>(p.data->size(), static_cast<uint64_t>(offset) + size);
    // Refused at once when the image could never hold it.
    if (groups_for_file(m.img, end) > uint64_t{m.img.header.free_groups} + held_groups(m, m.tree.at(id).entry)) {
      p.no_room = true;
      return -ENOSPC;
    }
    if (int err = p.data->write(static_cast<uint64_t>(offset), bytes, size); err != 0) return -err;
    p.dirty = true;
    return static_cast<int>(size);
  });
}

int truncate_file(const char* path, off_t size, fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (int err = refuse_change(m); err != 0) return err;
    NodeId id = node_of(m, path, fi);
    if (id == kNoNode) return -ENOENT;
    if (m.tree.at(id).is_dir()) return -EISDIR;
    if (m.tree.at(id).repeats_name) return -EIO;
    Pending& p = m.pending[id];
    if (size > 0 && writes_in_place(m, id, p)) {
      int err = resize_in_place(m, id, p, static_cast<uint64_t>(size));
      if (p.opens > 0) return err;  // the flush of the open file writes the slot
      if (err == 0) err = record_in_place(m, id, p);
      m.pending.erase(id);
      return err;
    }
    if (int err = start_contents(m, id, p, size == 0); err != 0) return err;
    if (int err = p.data->resize(static_cast<uint64_t>(size)); err != 0) return -err;
    p.dirty = true;
    if (p.opens > 0) return 0;  // the flush of the open file writes it
    int err = commit(m, id);
    m.pending.erase(id);
    return err;
  });
}

int flush_file(const char*, fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    NodeId id = node_of(m, nullptr, fi);
    if (id == kNoNode || m.pending.count(id) == 0) return 0;
    return commit(m, id);
  });
}

// The contents go into the image, and the image to the disk.
int fsync_file(const char*, int, fuse_file_info* fi) {
  int err = flush_file(nullptr, fi);
  if (err == 0) err = -current_mount().img.file->sync();
  return err;
}

int release_file(const char*, fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    auto h = m.handles.find(fi->fh);
    if (h == m.handles.end()) return 0;
    NodeId id = h->second;
    m.handles.erase(h);
    int err = 0;
    auto p = m.pending.find(id);
    if (p != m.pending.end() && (fi->flags & O_ACCMODE) != O_RDONLY && --p->second.opens == 0) {
      err = m.tree.exists(id) ? commit(m, id) : 0;  // a failure here has no one to hear it
      // A hidden file's contents stay for the handles still reading them.
      if (!m.tree.exists(id) || !m.tree.at(id).hidden) m.pending.erase(id);
    }
    reclaim_hidden(m, id);
    return err;
  });
}

}  // namespace

void flush_all(Mount& m) {
  std::vector<NodeId> ids;
  for (const auto& [id, p] : m.pending)
    if ((p.dirty || p.placed) && m.tree.exists(id)) ids.push_back(id);
  for (NodeId id : ids) guarded(m, [&] { return commit(m, id); });  // no one to tell of a failure now
  m.pending.clear();
  for (NodeId id : m.tree.hidden_nodes()) guarded(m, [&] {
      reclaim_hidden(m, id, true);
      return 0;
    });
}

void add_file_operations(fuse_operations& ops) {
  ops.open = open_file;
  ops.create = create_file;
  ops.read = read_file;
  ops.write = write_file;
  ops.truncate = truncate_file;
  ops.flush = flush_file;
  ops.fsync = fsync_file;
  ops.release = release_file;
}

}  // namespace vaultix::mount
