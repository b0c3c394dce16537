// The image's directory tree as the host sees it, held for the mount's
// life.
//
// The mount is the image's only writer while it holds the lock, so the
// tree is read once and then changed by the operations themselves, node by
// node, as they change the image. A node keeps its entry in converted form
// (host order, date in Unix seconds) and, for a file, the size a read
// shows: the data after the 64-byte header area, and the XTcc trailer
// appended for an executable when trailers are shown and the data does not
// already end in one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "image/chain.h"
#include "image/open_image.h"

namespace vaultix::mount {

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = 0;
inline constexpr NodeId kRootNode = 1;

struct Node {
  DirEntry entry{};      // the root's: the image's root_dir
  std::string full;      // QL full name, "" for the root
  std::string host;      // the name under its parent
  NodeId parent = kNoNode;
  std::map<std::string, NodeId> children;  // directories only, by host name
  uint64_t host_size = 0;                  // files: what a read gives
  bool trailer = false;                    // a read ends with an added trailer
  // Another entry of the folder, met first, has the same full name (an
  // image vaultix-check reports): contents are replaced by name, so this
  // one's could not be.
  bool repeats_name = false;
  bool hidden = false;  // removed while open: in no folder, its chain still held
  bool is_dir() const { return entry.type == kTypeDirectory; }
};

class Tree {
 public:
  // Reads the whole tree. A damaged image gives what can be reached: no
  // directory file is entered twice, none below 64 levels.
  void load(OpenImage& img, bool show_trailers);

  // The node a host path ("/", "/a/b") names, or kNoNode.
  NodeId lookup(const std::string& path) const;
  // The node of the path's parent directory and the last component, for
  // operations that create: kNoNode when the parent is missing.
  NodeId lookup_parent(const std::string& path, std::string* last) const;

  Node& at(NodeId id) { return nodes_.at(id); }
  const Node& at(NodeId id) const { return nodes_.at(id); }
  bool exists(NodeId id) const { return nodes_.count(id) != 0; }

  // Adds an entry as a child of `parent`; a directory's contents are read
  // from the image. Returns the new node. An entry whose host name another
  // child shows already (a_b and b in the folder a) is shown under another
  // one (free_host_name), never hidden.
  NodeId add(OpenImage& img, NodeId parent, const DirEntry& entry);
  // Forgets a node and everything below it.
  void erase(NodeId id);
  // Takes a file out of its folder while it stays open: no listing or
  // lookup under its name finds it; `path`, when not empty, still does (the
  // name FUSE gives a removed file that is open). The node stays until it
  // is erased.
  void hide(NodeId id, const std::string& path);
  // The hidden nodes, for the unmount.
  std::vector<NodeId> hidden_nodes() const;
  // Gives a node a new entry (same name), refiguring its size.
  void update(OpenImage& img, NodeId id, const DirEntry& entry);
  // Moves `id` under `new_parent` with the full name `new_full`; every
  // node below whose name began with the old name and '_' gets the new one.
  void move(NodeId id, NodeId new_parent, const std::string& new_full);

  // The full names the move of `id` to `new_full` would give, for each node
  // of the subtree (the node itself first).
  std::vector<std::pair<NodeId, std::string>> renamed_subtree(NodeId id, const std::string& new_full) const;

  // Directory entries handed to the library are copies; after a change the
  // image's root_dir is the root's truth.
  void sync_root(const OpenImage& img) { at(kRootNode).entry = img.root_dir; }

  bool show_trailers() const { return show_trailers_; }

 private:
  void load_dir(OpenImage& img, NodeId dir, std::vector<bool>& entered, size_t depth);
  void figure_size(OpenImage& img, Node& node);
  void rekey_children(NodeId dir);

  std::unordered_map<NodeId, Node> nodes_;
  std::unordered_map<std::string, NodeId> hidden_;  // by the path FUSE reaches them by
  NodeId next_id_ = kRootNode;
  bool show_trailers_ = true;
};

// The name `full` shows under in the folder `dir_full` where `taken` holds
// the names shown already: its own; when that is taken, its whole full
// name escaped; when that is taken too, that name with "~2", "~3" and so
// on added, the first one free.
std::string free_host_name(const std::map<std::string, NodeId>& taken, const std::string& full,
                           const std::string& dir_full);

// Reads up to `n` bytes of the data file_data_runs describes, from byte `offset`
// of the data. Returns the bytes read (fewer at the end of the data).
size_t read_runs(OpenImage& img, const std::vector<ByteRun>& runs, uint64_t offset, uint8_t* buf, size_t n);
// Overwrites `n` bytes of that data from byte `offset`, in the groups it
// holds. False on a fault (img.status) or when the data ends first.
bool write_runs(OpenImage& img, const std::vector<ByteRun>& runs, uint64_t offset, const uint8_t* buf, size_t n);

}  // namespace vaultix::mount
