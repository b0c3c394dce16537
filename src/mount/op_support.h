// What the mount's handlers share: the checks before a change, the steps
// after one, and the lookups between host paths, tree nodes and slots.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "mount/mount_state.h"

namespace vaultix::mount {

// 0 when the image may be changed, else -EROFS (read-only mount) or -EIO
// (a damaged image, logged once with what to run).
int refuse_change(Mount& m);

// Ends a change as a vaultix command ends: pending map words written,
// caches dropped; the root is the current directory again.
void finish_change(Mount& m);

// The node of a request: by its file handle when there is one, else by
// path. kNoNode when gone.
NodeId node_of(Mount& m, const char* path, const fuse_file_info* fi);

// Drops what is kept of where a file's data lies (after its chain or
// length changed other than through the in-place writes, which keep it).
void forget_layout(Mount& m, NodeId id);

// True when a FUSE handle is open on the node.
bool has_handles(const Mount& m, NodeId id);

// The host path of a node, for the kernel's cache.
std::string node_path(const Tree& tree, NodeId id);

// Tells the kernel to read a node's attributes and contents again.
void invalidate(Mount& m, NodeId id);

// What stat shows of a node: a file's size as a read gives it (new
// contents included), a folder's as vaultix's listing; a file's QL date,
// a folder's when it has one, else (and for the root) the mount's own.
int64_t shown_date(const Mount& m, NodeId id);
uint64_t shown_size(const Mount& m, NodeId id);
void fill_stat(const Mount& m, NodeId id, struct stat* st);

// The QL full name a new host name in `dir` gives, checked as a new
// entry's name: 0, -ENAMETOOLONG past 36 characters, -EINVAL when empty.
int new_full_name(const Mount& m, NodeId dir, const std::string& host, std::string* full);

}  // namespace vaultix::mount
