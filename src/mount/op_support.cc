/*
 * Stands between the request handlers and the library: it gates a change, closes it, and answers
 * what stat asks. A change belongs between refuse_change, which says whether the image may be
 * written, and finish_change, which writes out what is held back and brings the tree's root into
 * step. Dates and sizes come from the node's slot, with the unflushed state in m.pending laid over
 * it, so a file half written shows as its writer left it.
 */
#include "mount/op_support.h"

#include <unistd.h>

#include "dir/walk.h"
#include "image/integrity.h"
#include "image/ql_date.h"
#include "dir/host_names.h"

namespace vaultix::mount {

int refuse_change(Mount& m) {
  if (!m.options.writable) return -EROFS;
  // Asked before known_sound, so that a good verdict from before the failure lets no change
  // through.
  if (m.broken) return -EIO;
  if (m.known_sound) return 0;
  Status refusal = change_refusal(m.img);
  if (refusal.ok()) {
    m.known_sound = true;
    return 0;
  }
  if (refusal.code == StatusCode::kReadOnly) return -EROFS;
  // Set by run_mount too, when it has already reported the damage at the start.
  if (refusal.code == StatusCode::kDamaged && !m.damage_logged) {
    log_line(m, "%s: image damaged (%s): nothing is written; run vaultix-check on it", m.img.path.c_str(),
             refusal.detail.c_str());
    m.damage_logged = true;
  }
  return -EIO;
}

void finish_change(Mount& m) {
  end_operation_keeping_dirs(m.img);  // the mount is the image's only writer
  m.img.cur_dir = m.img.root_dir;
  m.tree.sync_root(m.img);
}

NodeId node_of(Mount& m, const char* path, const fuse_file_info* fi) {
  if (fi != nullptr && fi->fh != 0) {
    // A known handle decides alone. When its node is gone the path is not tried, since another
    // file may have the name by now.
    auto it = m.handles.find(fi->fh);
    if (it != m.handles.end()) return m.tree.exists(it->second) ? it->second : kNoNode;
  }
  return path != nullptr ? m.tree.lookup(path) : kNoNode;
}

void forget_layout(Mount& m, NodeId id) {
  m.runs.erase(id);
  m.chains.erase(id);
}

bool has_handles(const Mount& m, NodeId id) {
  for (const auto& [handle, node] : m.handles)
    if (node == id) return true;
  return false;
}

std::string node_path(const Tree& tree, NodeId id) {
  if (id == kRootNode) return "/";
  std::string path;
  // Builds from the end: b in folder a gives "/b", then "/a/b". A hidden node has no parent, so
  // only its own last name comes out.
  for (NodeId n = id; n != kRootNode && n != kNoNode; n = tree.at(n).parent) path = "/" + tree.at(n).host + path;
  return path;
}

void invalidate(Mount& m, NodeId id) {
  fuse_context* context = fuse_get_context();
  if (context != nullptr && context->fuse != nullptr) fuse_invalidate_path(context->fuse, node_path(m.tree, id).c_str());
}

int64_t shown_date(const Mount& m, NodeId id) {
  if (id == kRootNode) return m.root_date;
  const Node& node = m.tree.at(id);
  int64_t date = entry_unix_date(node.entry);
  if (node.is_dir() && date == kFirstQlUnixDate) return m.folder_date;  // QL date 0: a folder never dated
  auto p = m.pending.find(id);
  if (p != m.pending.end() && p->second.unix_date) date = *p->second.unix_date;
  return date;
}

uint64_t shown_size(const Mount& m, NodeId id) {
  const Node& node = m.tree.at(id);
  // A folder's size is what vaultix's listing gives it: its directory file
  // after the header area, 64 bytes a slot. The tree's entry follows every
  // slot the mount adds, so no second figure can lag behind.
  if (node.is_dir()) return node.entry.length > kEntryBytes ? node.entry.length - kEntryBytes : 0;
  auto p = m.pending.find(id);
  // New contents count even at size 0; a file written in place has none and shows host_size.
  if (p != m.pending.end() && p->second.data) return p->second.data->size();
  return node.host_size;
}

void fill_stat(const Mount& m, NodeId id, struct stat* st) {
  const Node& node = m.tree.at(id);
  *st = {};
  if (node.is_dir()) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | (node.entry.type == kTypeExecutable ? 0755 : 0644);
    st->st_nlink = node.hidden ? 0 : 1;  // removed while open, as a removed file shows
  }
  // A mask of 077 turns 0755 into 0700.
  st->st_mode &= ~static_cast<mode_t>(m.options.umask);
  st->st_size = static_cast<off_t>(shown_size(m, id));
  st->st_blksize = 1 << 20;  // the transfer size: cp and friends then read in 1 MB pieces
  // Counted from the slot's length, header area included: 1000 data bytes make 1064, so 3 blocks.
  st->st_blocks = static_cast<blkcnt_t>((uint64_t{node.entry.length} + 511) / 512);
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_mtim.tv_sec = st->st_ctim.tv_sec = st->st_atim.tv_sec = static_cast<time_t>(shown_date(m, id));
}

int new_full_name(const Mount& m, NodeId dir, const std::string& host, std::string* full) {
  *full = ql_full_name(host, m.tree.at(dir).full);
  // Tested before the length, so a name failing both gives -EINVAL; *full is filled in either way.
  if (host.empty() || !shows_as_itself(host, m.tree.at(dir).full)) return -EINVAL;
  if (full->size() > kMaxNameLen) return -ENAMETOOLONG;
  return 0;
}

}  // namespace vaultix::mount
