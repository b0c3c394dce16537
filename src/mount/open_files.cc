/*
 * Takes a removed file out of its directory while handles still use it, and gives its groups back
 * later.
 */
#include "mount/open_files.h"

#include <cctype>

#include "dir/entries.h"

namespace vaultix::mount {

bool is_hiding_name(const std::string& host) {
  static constexpr char kPrefix[] = ".fuse_hidden";
  constexpr size_t kPrefixLen = sizeof kPrefix - 1;
  // 28 characters in all: 12 of the prefix and 16 digits.
  if (host.size() != kPrefixLen + 16 || host.compare(0, kPrefixLen, kPrefix) != 0) return false;
  for (size_t i = kPrefixLen; i < host.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(host[i]))) return false;
  return true;
}

int hide_open_file(Mount& m, NodeId id, const std::string& path) {
  Node& node = m.tree.at(id);
  // The slot goes first: if that fails, the tree still shows the file as before.
  if (!rewrite_slot(m.img, m.tree.at(node.parent).entry, node.entry, nullptr)) return -EIO;
  m.tree.hide(id, path);
  finish_change(m);
  return 0;
}

void reclaim_hidden(Mount& m, NodeId id, bool even_open) {
  // A node already gone or still listed is left alone, whatever even_open says.
  if (!m.tree.exists(id) || !m.tree.at(id).hidden || (!even_open && has_handles(m, id))) return;
  DirEntry entry = m.tree.at(id).entry;
  // A mount that can no longer write leaves the chain lost, for the checker.
  if (refuse_change(m) == 0 && is_data_group(m.img, first_group(entry))) free_chain(m.img, entry);
  m.tree.erase(id);
  m.pending.erase(id);
  forget_layout(m, id);
  finish_change(m);
}

}  // namespace vaultix::mount
