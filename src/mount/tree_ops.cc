// Changes of the tree: unlink, mkdir, rmdir and rename, and the refusal of
// links and special files, which QL has no entries for. Each makes the
// checks of vaultix's own commands (rm, mkdir, rmdir), refuses a name that
// QL's placement rules would file into another folder, and keeps the tree
// in step with the slots it writes.
#include <cstdio>  // RENAME_NOREPLACE, RENAME_EXCHANGE
#include <cstring>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

#include "dir/entries.h"
#include "dir/slots.h"
#include "dir/walk.h"
#include "image/ql_date.h"
#include "mount/guard.h"
#include "mount/open_files.h"
#include "mount/operations.h"

namespace vaultix::mount {

namespace {

// The checks of a new name `host` in the folder `dir`: its full name, the
// clash with an entry of that name (or, for a folder, with an entry that
// would lie inside it, as mkdir refuses), and the placement.
struct NewName {
  std::string full;
  Placement place;
};
int check_new_name(Mount& m, NodeId dir, const std::string& host, bool folder, NewName* out) {
  if (int err = new_full_name(m, dir, host, &out->full); err != 0) return err;
  DirEntry root = m.img.root_dir;
  out->place = folder ? find_dir_placement(m.img, out->full, root) : find_placement(m.img, out->full, root);
  if (first_group(out->place.parent) != first_group(m.tree.at(dir).entry) && !out->place.existing)
    return -EINVAL;  // QL would file it into another folder
  return 0;
}

void forget_node(Mount& m, NodeId id) {
  m.tree.erase(id);
  forget_layout(m, id);
  auto p = m.pending.find(id);
  if (p != m.pending.end()) p->second.data.reset();
}

// Removes an entry; a file still open only loses its name (open_files.h).
int remove_node(Mount& m, NodeId id) {
  if (m.tree.at(id).hidden) {
    reclaim_hidden(m, id, true);
    return 0;
  }
  if (!m.tree.at(id).is_dir() && has_handles(m, id)) return hide_open_file(m, id, "");
  Node& node = m.tree.at(id);
  DirEntry entry = node.entry;
  DirEntry parent = m.tree.at(node.parent).entry;
  remove_entry(m.img, entry, parent);
  forget_node(m, id);
  return 0;
}

int unlink_file(const char* path) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (int err = refuse_change(m); err != 0) return err;
    NodeId id = m.tree.lookup(path);
    if (id == kNoNode) return -ENOENT;
    if (m.tree.at(id).is_dir()) return -EISDIR;
    remove_node(m, id);
    finish_change(m);
    return 0;
  });
}

int make_folder(const char* path, mode_t) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (int err = refuse_change(m); err != 0) return err;
    std::string host;
    NodeId dir = m.tree.lookup_parent(path, &host);
    if (dir == kNoNode) return -ENOENT;
    NewName name;
    if (int err = check_new_name(m, dir, host, true, &name); err != 0) return err;
    if (dir_clash(name.place) != nullptr) return -EEXIST;
    if (m.tree.at(dir).children.count(host) != 0) return -EEXIST;  // the name another entry shows under
    if (1 + slot_groups_needed(m.img, m.tree.at(dir).entry) > m.img.header.free_groups) return -ENOSPC;
    DirEntry made;
    // Dated as it is made, as a file is (vaultix's mkdir leaves the date 0,
    // which shows as the mount's date for folders without one).
    uint32_t now = ql_date_of_unix(std::time(nullptr));
    if (!create_entry(m.img, name.full, name.place.parent, nullptr, now, &made)) return -EIO;  // guarded() says why
    m.tree.at(dir).entry = name.place.parent;
    finish_change(m);
    return m.tree.add(m.img, dir, made) == kNoNode ? -EIO : 0;
  });
}

int remove_folder(const char* path) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (int err = refuse_change(m); err != 0) return err;
    NodeId id = m.tree.lookup(path);
    if (id == kNoNode) return -ENOENT;
    if (id == kRootNode) return -EBUSY;
    if (!m.tree.at(id).is_dir()) return -ENOTDIR;
    if (count_entries(m.img, m.tree.at(id).entry) != 0) return -ENOTEMPTY;
    remove_node(m, id);
    finish_change(m);
    return 0;
  });
}

bool is_within(const Tree& tree, NodeId id, NodeId ancestor) {
  for (NodeId n = id; n != kNoNode; n = tree.at(n).parent)
    if (n == ancestor) return true;
  return false;
}

// What a rename would replace at its target, checked as rename(2) checks.
int check_target(Mount& m, NodeId src, NodeId target, unsigned int flags) {
  if (target == kNoNode) return 0;
  if (flags & RENAME_NOREPLACE) return -EEXIST;
  bool folder = m.tree.at(src).is_dir();
  if (m.tree.at(target).is_dir()) {
    if (!folder) return -EISDIR;
    if (count_entries(m.img, m.tree.at(target).entry) != 0) return -ENOTEMPTY;
  } else if (folder) {
    return -ENOTDIR;
  }
  return 0;
}

bool same_entry(const DirEntry& a, const DirEntry& b) {
  return first_group(a) == first_group(b) && entry_name(a) == entry_name(b);
}

// Gives every entry below a renamed folder its new name, slot by slot, in
// the folder that holds it.
void rename_below(Mount& m, const std::vector<std::pair<NodeId, std::string>>& names) {
  for (size_t i = 1; i < names.size(); ++i) {
    const Node& node = m.tree.at(names[i].first);
    DirEntry changed = node.entry;
    set_slot_name(changed, names[i].second);
    rewrite_slot(m.img, m.tree.at(node.parent).entry, node.entry, &changed);
  }
}

int rename_entry(const char* from, const char* to, unsigned int flags) {
  Mount& m = current_mount();
  return guarded(m, [&] {
    if (int err = refuse_change(m); err != 0) return err;
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    NodeId src = m.tree.lookup(from);
    if (src == kNoNode) return -ENOENT;
    if (src == kRootNode) return -EBUSY;
    std::string host;
    NodeId dir = m.tree.lookup_parent(to, &host);
    if (dir == kNoNode) return -ENOENT;
    // FUSE taking the name of an open file that is being removed.
    if (is_hiding_name(host) && !m.tree.at(src).is_dir() && has_handles(m, src)) return hide_open_file(m, src, to);
    bool folder = m.tree.at(src).is_dir();
    if (folder && is_within(m.tree, dir, src)) return -EINVAL;  // into itself
    auto t = m.tree.at(dir).children.find(host);
    NodeId target = t == m.tree.at(dir).children.end() ? kNoNode : t->second;
    if (target == src) return 0;
    if (int err = check_target(m, src, target, flags); err != 0) return err;

    NewName name;
    if (int err = check_new_name(m, dir, host, folder, &name); err != 0) return err;
    auto names = m.tree.renamed_subtree(src, name.full);
    for (const auto& entry : names)
      if (entry.second.size() > kMaxNameLen) return -ENAMETOOLONG;
    const DirEntry& src_entry = m.tree.at(src).entry;
    bool same_name = name.full == m.tree.at(src).full;
    const std::optional<Found>& clash = name.place.existing;
    if (clash && !same_entry(clash->entry, src_entry) &&
        (target == kNoNode || !same_entry(clash->entry, m.tree.at(target).entry)))
      return -EEXIST;
    if (name.place.inside && !same_name) return -EEXIST;
    if (first_group(name.place.parent) != first_group(m.tree.at(dir).entry)) return -EINVAL;
    bool moves = dir != m.tree.at(src).parent;
    if (moves && target == kNoNode && slot_groups_needed(m.img, m.tree.at(dir).entry) > m.img.header.free_groups)
      return -ENOSPC;

    if (target != kNoNode) remove_node(m, target);
    rename_below(m, names);
    Node& node = m.tree.at(src);
    DirEntry changed = node.entry;
    set_slot_name(changed, name.full);
    if (!moves) {
      rewrite_slot(m.img, m.tree.at(node.parent).entry, node.entry, &changed);
    } else {
      // The new slot first: a stop in between shows the entry twice, never
      // loses it.
      DirEntry parent = m.tree.at(dir).entry;
      add_slot(m.img, parent, changed);
      m.tree.at(dir).entry = parent;
      m.tree.sync_root(m.img);
      rewrite_slot(m.img, m.tree.at(node.parent).entry, node.entry, nullptr);
    }
    m.tree.move(src, dir, name.full);
    finish_change(m);
    return 0;
  });
}

// QL has no symbolic links, hard links, FIFOs, sockets or device files:
// each is refused as an operation the file system does not permit, so
// that cp -a and tar report the one entry and go on.
int refuse_link(const char*, const char*) { return -EPERM; }
int refuse_special(const char*, mode_t, dev_t) { return -EPERM; }

}  // namespace

void add_tree_operations(fuse_operations& ops) {
  ops.unlink = unlink_file;
  ops.mkdir = make_folder;
  ops.rmdir = remove_folder;
  ops.rename = rename_entry;
  ops.symlink = refuse_link;
  ops.link = refuse_link;
  ops.mknod = refuse_special;
}

}  // namespace vaultix::mount
