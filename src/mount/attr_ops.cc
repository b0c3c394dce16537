// What the host sees of entries without reading them: attributes, folder
// listings, the file system's figures, the QL type and dataspace as
// extended attributes, and the date.
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string>

#include "dir/entries.h"
#include "image/ql_date.h"
#include "mount/guard.h"
#include "mount/operations.h"

namespace vaultix::mount {

namespace {

constexpr char kTypeAttr[] = "user.ql.type";
constexpr char kDataspaceAttr[] = "user.ql.dataspace";

int get_attributes(const char* path, struct stat* st, fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    NodeId id = node_of(m, path, fi);
    if (id == kNoNode) return -ENOENT;
    fill_stat(m, id, st);
    return 0;
  });
}

// Entries carry their place as the offset to go on from, so that FUSE hands
// the kernel each entry with its attributes and the kernel needs no lookup
// per entry afterwards.
int read_directory(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
                   fuse_readdir_flags) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    NodeId id = m.tree.lookup(path);
    if (id == kNoNode) return -ENOENT;
    if (!m.tree.at(id).is_dir()) return -ENOTDIR;
    const auto plus = FUSE_FILL_DIR_PLUS;
    off_t place = 0;
    if (offset < 1 && fill(buf, ".", nullptr, 1, static_cast<fuse_fill_dir_flags>(0)) != 0) return 0;
    if (offset < 2 && fill(buf, "..", nullptr, 2, static_cast<fuse_fill_dir_flags>(0)) != 0) return 0;
    place = 2;
    struct stat st;
    for (const auto& [name, child] : m.tree.at(id).children) {
      if (++place <= offset) continue;
      fill_stat(m, child, &st);
      if (fill(buf, name.c_str(), &st, place, plus) != 0) break;
    }
    return 0;
  });
}

int file_system_figures(const char*, struct statvfs* st) {
  Mount& m = current_mount();
  const QxlHeader& h = m.img.header;
  *st = {};
  st->f_bsize = st->f_frsize = h.group_bytes;
  st->f_blocks = h.total_groups;
  st->f_bfree = st->f_bavail = h.free_groups;
  st->f_namemax = kMaxNameLen;
  return 0;
}

// The value of one of our attributes for the node, or false when it has
// none of that name: every entry has a type (a folder's, the root's too,
// is 255), only an executable a dataspace.
bool attribute_value(const Node& node, const std::string& name, std::string* value) {
  if (name == kTypeAttr) {
    *value = std::to_string(node.entry.type);
    return true;
  }
  if (name == kDataspaceAttr && node.entry.type == kTypeExecutable) {
    *value = std::to_string(node.entry.dataspace);
    return true;
  }
  return false;
}

int hand_out(const std::string& value, char* buf, size_t size) {
  if (size == 0) return static_cast<int>(value.size());
  if (size < value.size()) return -ERANGE;
  std::memcpy(buf, value.data(), value.size());
  return static_cast<int>(value.size());
}

// Name classes the mount never holds (security labels, capabilities,
// ACLs). They are answered as unsupported rather than as absent: ls -l,
// which asks for a label and an ACL per file, then stops asking for the
// rest of the mount after its first file.
bool unsupported_class(const char* name) {
  return std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "system.", 7) == 0 ||
         std::strncmp(name, "trusted.", 8) == 0;
}

bool is_ours(const char* name) { return std::strcmp(name, kTypeAttr) == 0 || std::strcmp(name, kDataspaceAttr) == 0; }

int get_extended(const char* path, const char* name, char* buf, size_t size) {
  if (unsupported_class(name)) return -EOPNOTSUPP;
  Mount& m = current_mount();
  return guarded(m, [&] {
    NodeId id = m.tree.lookup(path);
    if (id == kNoNode) return -ENOENT;
    std::string value;
    if (!attribute_value(m.tree.at(id), name, &value)) return -ENODATA;
    return hand_out(value, buf, size);
  });
}

int list_extended(const char* path, char* buf, size_t size) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    NodeId id = m.tree.lookup(path);
    if (id == kNoNode) return -ENOENT;
    std::string names;
    std::string value;
    for (const char* name : {kTypeAttr, kDataspaceAttr})
      if (attribute_value(m.tree.at(id), name, &value)) names.append(name, std::strlen(name) + 1);
    return hand_out(names, buf, size);
  });
}

// The last bytes of a file's data as stored in the image: false when the
// data is shorter than a trailer.
bool stored_tail(Mount& m, const DirEntry& entry, uint8_t* tail) {
  uint64_t data = entry.length > kEntryBytes ? entry.length - kEntryBytes : 0;
  if (data < kTrailerBytes) return false;
  return read_runs(m.img, file_data_runs(m.img, entry), data - kTrailerBytes, tail, kTrailerBytes) == kTrailerBytes;
}

// The same of new contents not yet flushed; false when there are none.
bool pending_tail(Mount& m, NodeId id, uint8_t* tail) {
  auto p = m.pending.find(id);
  if (p == m.pending.end() || !p->second.data || p->second.data->size() < kTrailerBytes) return false;
  size_t got = 0;
  const Contents& data = *p->second.data;
  return data.read(data.size() - kTrailerBytes, tail, kTrailerBytes, &got) == 0 && got == kTrailerBytes;
}

// An executable whose data ends in a trailer reads with that trailer, and
// vaultix's cp writes it out: a new dataspace goes into it too, in the
// image and in new contents a flush will write (which would otherwise
// carry the old one back into the entry). 0 or -errno.
int rewrite_trailers(Mount& m, NodeId id, uint32_t dataspace) {
  uint8_t tail[kTrailerBytes], trailer[kTrailerBytes];
  make_trailer(trailer, dataspace);
  const DirEntry& entry = m.tree.at(id).entry;
  if (stored_tail(m, entry, tail) && is_trailer(tail)) {
    uint64_t at = entry.length - kEntryBytes - kTrailerBytes;
    if (!write_runs(m.img, file_data_runs(m.img, entry), at, trailer, sizeof trailer)) return -EIO;
  }
  if (pending_tail(m, id, tail) && is_trailer(tail)) {
    Contents& data = *m.pending[id].data;
    if (int err = data.write(data.size() - kTrailerBytes, trailer, sizeof trailer); err != 0) return -err;
  }
  return 0;
}

// Rewrites the node's slot with `changed` and takes it into the tree. A
// new type or dataspace changes what a read shows (the trailer, the size,
// its bytes), so the kernel's copy goes.
int store_entry(Mount& m, NodeId id, const DirEntry& changed) {
  Node& node = m.tree.at(id);
  DirEntry old_entry = node.entry;
  // A hidden file has no slot: its attributes live with it until it goes.
  if (!node.hidden && !rewrite_slot(m.img, m.tree.at(node.parent).entry, node.entry, &changed)) return -EIO;
  m.tree.update(m.img, id, changed);
  finish_change(m);
  if (changed.type != old_entry.type || changed.dataspace != old_entry.dataspace) invalidate(m, id);
  return 0;
}

// A type or dataspace given to a file: the entry rewritten, and a new
// executable dataspace carried into the trailer its data ends in.
int set_file_value(Mount& m, NodeId id, const char* name, uint32_t number) {
  DirEntry changed = m.tree.at(id).entry;
  if (std::strcmp(name, kTypeAttr) == 0) {
    if (number > 0xFFFF || number == kTypeDirectory) return -EINVAL;  // a file cannot become a folder
    changed.type = static_cast<uint16_t>(number);
  } else {
    changed.dataspace = number;
  }
  bool new_dataspace = changed.type == kTypeExecutable && changed.dataspace != m.tree.at(id).entry.dataspace;
  if (new_dataspace)
    if (int err = rewrite_trailers(m, id, changed.dataspace); err != 0) return err;
  return store_entry(m, id, changed);
}

// The type and dataspace a file's bytes give it, as when they are written
// in: an executable with the dataspace of the trailer its data (new
// contents first) ends in, else a plain file.
DirEntry values_of_bytes(Mount& m, NodeId id) {
  DirEntry plain = m.tree.at(id).entry;
  uint8_t tail[kTrailerBytes];
  bool has_tail = pending_tail(m, id, tail) || stored_tail(m, plain, tail);
  plain.dataspace = has_tail ? trailer_dataspace(tail) : 0;
  plain.type = plain.dataspace != 0 ? kTypeExecutable : 0;
  return plain;
}

bool parse_number(const char* value, size_t size, uint32_t* out) {
  std::string text(value, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return err == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Type and dataspace as numbers. A folder keeps its own: setting the value
// it has succeeds (a backup restored with rsync -aX or cp --preserve=xattr
// sets it), any other is refused.
int set_extended(const char* path, const char* name, const char* value, size_t size, int flags) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (!is_ours(name)) return -ENOTSUP;
    if (int err = refuse_change(m); err != 0) return err;
    NodeId id = m.tree.lookup(path);
    if (id == kNoNode) return -ENOENT;
    std::string current;
    bool present = attribute_value(m.tree.at(id), name, &current);
    if ((flags & XATTR_CREATE) && present) return -EEXIST;
    if ((flags & XATTR_REPLACE) && !present) return -ENODATA;
    uint32_t number;
    if (!parse_number(value, size, &number)) return -EINVAL;
    const DirEntry& entry = m.tree.at(id).entry;
    if (m.tree.at(id).is_dir()) {
      uint32_t own = std::strcmp(name, kTypeAttr) == 0 ? entry.type : entry.dataspace;
      return number == own ? 0 : -EPERM;  // a folder stays a folder
    }
    return set_file_value(m, id, name, number);
  });
}

// Without its attributes a file has the values its bytes give it (so a
// tree copied in with rsync -aX from a host without them keeps its
// executables); a folder keeps its own.
int remove_extended(const char* path, const char* name) {
  if (!is_ours(name)) return -ENODATA;
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (int err = refuse_change(m); err != 0) return err;
    NodeId id = m.tree.lookup(path);
    if (id == kNoNode) return -ENOENT;
    if (m.tree.at(id).is_dir()) return 0;
    std::string current;
    if (!attribute_value(m.tree.at(id), name, &current)) return -ENODATA;
    DirEntry plain = values_of_bytes(m, id);
    const DirEntry& entry = m.tree.at(id).entry;
    if (plain.type == entry.type && plain.dataspace == entry.dataspace) return 0;
    return store_entry(m, id, plain);
  });
}

int set_times(const char* path, const timespec tv[2], fuse_file_info* fi) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (int err = refuse_change(m); err != 0) return err;
    NodeId id = node_of(m, path, fi);
    if (id == kNoNode) return -ENOENT;
    if (tv != nullptr && tv[1].tv_nsec == UTIME_OMIT) return 0;
    int64_t when = tv == nullptr || tv[1].tv_nsec == UTIME_NOW ? std::time(nullptr) : tv[1].tv_sec;
    when = std::clamp(when, kFirstQlUnixDate, kLastQlUnixDate);  // as Linux file systems clamp to their range
    if (id == kRootNode) {
      m.root_date = when;  // the root has no slot: held for the mount's life
      return 0;
    }
    auto p = m.pending.find(id);
    if (p != m.pending.end() && (p->second.dirty || p->second.placed)) {
      p->second.unix_date = when;  // the flush writes it
      return 0;
    }
    DirEntry changed = m.tree.at(id).entry;
    changed.date = ql_date_of_unix(when) - kQlEpochOffset;  // the entry's converted form
    return store_entry(m, id, changed);
  });
}

// Modes and owners follow from the QL type and the mounting user; asking
// for them is no fault (cp -p and rsync -a do), but changes nothing.
int change_mode(const char* path, mode_t, fuse_file_info* fi) {
  Mount& m = current_mount();
  if (!m.options.writable) return -EROFS;
  return node_of(m, path, fi) == kNoNode ? -ENOENT : 0;
}

int change_owner(const char* path, uid_t, gid_t, fuse_file_info* fi) { return change_mode(path, 0, fi); }

}  // namespace

void add_attribute_operations(fuse_operations& ops) {
  ops.getattr = get_attributes;
  ops.readdir = read_directory;
  ops.statfs = file_system_figures;
  ops.getxattr = get_extended;
  ops.listxattr = list_extended;
  ops.setxattr = set_extended;
  ops.removexattr = remove_extended;
  ops.utimens = set_times;
  ops.chmod = change_mode;
  ops.chown = change_owner;
}

}  // namespace vaultix::mount
