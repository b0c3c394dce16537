/*
 * Keeps the image's directories in memory as nodes with host names, and maps a file's data offsets
 * to places in the image. load reads from the root down through load_dir and add; after that
 * update, move, hide and erase change the tree alone, and the caller has to change the image to
 * match. A node's parent, its host name and its key in the parent's children must agree, so each
 * change of one changes the others.
 */
#include "mount/tree.h"

#include <algorithm>
#include <cstring>

#include "dir/entries.h"
#include "dir/slots.h"
#include "dir/walk.h"
#include "dir/host_names.h"

namespace vaultix::mount {

namespace {

// Calls piece(image offset, position in the caller's buffer, bytes) for each
// part of data bytes [offset, offset + n) the runs hold, in order, until it
// returns false; the bytes covered.
template <typename Piece>
size_t for_each_piece(const std::vector<ByteRun>& runs, uint64_t offset, size_t n, Piece piece) {
  size_t done = 0;
  uint64_t pos = 0;  // data offset of the run in hand
  for (const ByteRun& run : runs) {
    if (done == n) break;
    uint64_t end = pos + run.length;
    // Runs that end before the wanted offset are stepped over. With runs of 100 and 200 bytes,
    // offset 90 and n 20, the first gives 10 bytes from its byte 90 and the second 10 from its
    // start.
    if (offset + done < end) {
      uint64_t within = offset + done - pos;
      size_t take = static_cast<size_t>(std::min<uint64_t>(run.length - within, n - done));
      // A refused piece is not counted, so the total falls short of n.
      if (!piece(run.offset + within, done, take)) break;
      done += take;
    }
    pos = end;
  }
  return done;
}

}  // namespace

// The count says how far the runs reach, not whether the reads went well: the piece returns true
// after each.
size_t read_runs(OpenImage& img, const std::vector<ByteRun>& runs, uint64_t offset, uint8_t* buf, size_t n) {
  return for_each_piece(runs, offset, n, [&](uint64_t at, size_t pos, size_t take) {
    read_image(img, at, buf + pos, take);
    return true;
  });
}

// False also when the runs end before n bytes are placed; the pieces before that point are written
// by then.
bool write_runs(OpenImage& img, const std::vector<ByteRun>& runs, uint64_t offset, const uint8_t* buf, size_t n) {
  return for_each_piece(runs, offset, n, [&](uint64_t at, size_t pos, size_t take) {
           return write_image(img, at, buf + pos, take);
         }) == n;
}

void Tree::load(OpenImage& img, bool show_trailers) {
  show_trailers_ = show_trailers;
  nodes_.clear();
  hidden_.clear();
  // Ids count up from the root's and are not given out again before the next load, so an old id
  // cannot come to mean another file.
  next_id_ = kRootNode;
  Node root;
  root.entry = img.root_dir;
  nodes_[next_id_++] = std::move(root);
  std::vector<bool> entered(65536, false);
  load_dir(img, kRootNode, entered, 0);
}

void Tree::load_dir(OpenImage& img, NodeId dir, std::vector<bool>& entered, size_t depth) {
  DirEntry entry = at(dir).entry;
  // No directory file is read twice, whatever a damaged image points at:
  // the tree stays as large as the image.
  GroupNo first = first_group(entry);
  // A directory turned away here keeps its node and shows as an empty folder. The depth limit
  // bounds the recursion.
  if (depth >= kMaxWalkDepth || entered[group_word(first)] || !is_data_group(img, first)) return;
  entered[group_word(first)] = true;
  std::vector<uint8_t> data = read_chain(img, entry);
  for (size_t off : slot_offsets(data.size(), entry.length)) {
    if (!slot_is_live(&data[off])) continue;
    DirEntry slot = read_slot(&data[off]);
    NodeId child = add(img, dir, slot);
    if (child != kNoNode && at(child).is_dir()) load_dir(img, child, entered, depth + 1);
  }
}

std::string free_host_name(const std::map<std::string, NodeId>& taken, const std::string& full,
                           const std::string& dir_full) {
  return vaultix::free_host_name([&](const std::string& name) { return taken.count(name) != 0; }, full, dir_full);
}

NodeId Tree::add(OpenImage& img, NodeId parent, const DirEntry& entry) {
  Node node;
  node.entry = entry;
  node.full = entry_name(entry);
  node.host = free_host_name(at(parent).children, node.full, at(parent).full);
  node.parent = parent;
  // A host name other than the plain one means that one was taken. The siblings then tell whether
  // the same QL name is there twice or only the host forms clash.
  if (node.host != host_name(node.full, at(parent).full))  // only a name shown already can be repeated
    for (const auto& [name, sibling] : at(parent).children) node.repeats_name |= at(sibling).full == node.full;
  figure_size(img, node);
  NodeId id = next_id_++;
  at(parent).children[node.host] = id;
  nodes_[id] = std::move(node);
  return id;
}

void Tree::erase(NodeId id) {
  Node& node = at(id);
  if (node.hidden) std::erase_if(hidden_, [&](const auto& h) { return h.second == id; });
  // Walks a copy, because each nested erase takes its own key out of node.children.
  for (const auto& [name, child] : std::map<std::string, NodeId>(node.children)) erase(child);
  if (exists(node.parent)) at(node.parent).children.erase(node.host);
  nodes_.erase(id);
}

void Tree::hide(NodeId id, const std::string& path) {
  Node& node = at(id);
  if (exists(node.parent)) at(node.parent).children.erase(node.host);
  // The node stays in nodes_, so handles still reach it by id; lookup finds it only through
  // hidden_.
  node.parent = kNoNode;
  node.hidden = true;
  if (!path.empty()) hidden_[path] = id;
}

std::vector<NodeId> Tree::hidden_nodes() const {
  std::vector<NodeId> ids;
  for (const auto& [id, node] : nodes_)
    if (node.hidden) ids.push_back(id);
  return ids;
}

void Tree::update(OpenImage& img, NodeId id, const DirEntry& entry) {
  Node& node = at(id);
  node.entry = entry;
  figure_size(img, node);
}

void Tree::figure_size(OpenImage& img, Node& node) {
  node.trailer = false;
  if (node.is_dir()) {
    node.host_size = node.entry.length;
    return;
  }
  // A length below the header area counts as no data instead of wrapping round to a huge size.
  uint64_t data = node.entry.length > kEntryBytes ? node.entry.length - kEntryBytes : 0;
  node.host_size = data;
  if (!show_trailers_ || node.entry.type != kTypeExecutable || node.entry.dataspace == 0) return;
  // As cp to a host file: no second trailer after data that ends in one.
  uint8_t tail[kTrailerBytes] = {};
  if (data >= kTrailerBytes) {
    std::vector<ByteRun> runs = file_data_runs(img, node.entry);
    // Only a tail read in full can rule the added trailer out; when the runs fall short, the file
    // is shown with one.
    if (read_runs(img, runs, data - kTrailerBytes, tail, sizeof tail) == sizeof tail && is_trailer(tail)) return;
  }
  node.trailer = true;
  node.host_size = data + kTrailerBytes;
}

std::vector<std::pair<NodeId, std::string>> Tree::renamed_subtree(NodeId id, const std::string& new_full) const {
  std::vector<std::pair<NodeId, std::string>> out;
  // The closing underscore keeps the match to whole parts: with a_b renamed to c, a_b_d becomes
  // c_d while a_bc is no match. A child without the prefix is left out of the list, yet a folder
  // among them is still searched.
  const std::string old_prefix = at(id).full + "_";
  const std::string new_prefix = new_full + "_";
  std::vector<NodeId> todo{id};
  out.emplace_back(id, new_full);
  while (!todo.empty()) {
    NodeId dir = todo.back();
    todo.pop_back();
    for (const auto& [name, child] : at(dir).children) {
      const std::string& full = at(child).full;
      if (full.compare(0, old_prefix.size(), old_prefix) == 0)
        out.emplace_back(child, new_prefix + full.substr(old_prefix.size()));
      if (at(child).is_dir()) todo.push_back(child);
    }
  }
  return out;
}

void Tree::move(NodeId id, NodeId new_parent, const std::string& new_full) {
  // Worked out before any node changes, since the old prefix is read from the node's present full
  // name.
  std::vector<std::pair<NodeId, std::string>> names = renamed_subtree(id, new_full);
  Node& node = at(id);
  // The old key goes before a new host name is chosen; in a move within one folder the node would
  // otherwise clash with itself.
  at(node.parent).children.erase(node.host);
  for (const auto& [child, full] : names) {
    Node& n = at(child);
    n.full = full;
    set_slot_name(n.entry, full);
  }
  node.parent = new_parent;
  node.host = free_host_name(at(new_parent).children, node.full, at(new_parent).full);
  at(new_parent).children[node.host] = id;
  // Host names below follow from the new names.
  std::vector<NodeId> todo{id};
  while (!todo.empty()) {
    NodeId dir = todo.back();
    todo.pop_back();
    if (!at(dir).is_dir()) continue;
    rekey_children(dir);
    for (const auto& [name, child] : at(dir).children) todo.push_back(child);
  }
}

void Tree::rekey_children(NodeId dir) {
  // Names are tested against those given in this pass, not the old keys, which are all replaced
  // below.
  std::map<std::string, NodeId> keyed;
  for (const auto& [name, child] : at(dir).children) {
    Node& n = at(child);
    n.host = free_host_name(keyed, n.full, at(dir).full);
    keyed.emplace(n.host, child);
  }
  at(dir).children = std::move(keyed);
}

NodeId Tree::lookup(const std::string& path) const {
  if (!hidden_.empty()) {
    // The whole path is compared as one string, before any folder is searched.
    auto h = hidden_.find(path);
    if (h != hidden_.end()) return h->second;
  }
  // Repeated and trailing slashes are skipped: "/a//b/" finds what "/a/b" does, and "" and "/"
  // both give the root. A path leading through a file ends in kNoNode, as a file has no children.
  NodeId id = kRootNode;
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    if (pos == path.size()) break;
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const Node& dir = at(id);
    auto it = dir.children.find(path.substr(pos, end - pos));
    if (it == dir.children.end()) return kNoNode;
    id = it->second;
    pos = end;
  }
  return id;
}

NodeId Tree::lookup_parent(const std::string& path, std::string* last) const {
  // "/a/b" gives "b" and looks up "/a"; "/b" looks up "", which is the root. A trailing slash
  // leaves *last empty.
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return kNoNode;
  *last = path.substr(cut + 1);
  NodeId parent = lookup(path.substr(0, cut));
  if (parent == kNoNode || !at(parent).is_dir()) return kNoNode;
  return parent;
}

}  // namespace vaultix::mount
