// Files that outlive their names. A file removed or replaced while a
// handle is open on it keeps its chain and its node until the last handle
// is released: its slot is blanked, so no listing or lookup shows it and
// the name is free at once, but its groups stay counted in use and every
// open handle goes on reading, writing and asking for its attributes.
//
// FUSE removes an open file by renaming it to a hidden name it then uses
// for the file's requests (and removes at the last release or the
// unmount); the mount takes that rename as the removal. A stop of the
// daemon before the release leaves the chain in no directory: a lost chain
// that vaultix-check's repair gives back.
#pragma once

#include <string>

#include "mount/op_support.h"

namespace vaultix::mount {

// True for the name FUSE gives a removed file that is still open:
// ".fuse_hidden" and 16 hexadecimal digits.
bool is_hiding_name(const std::string& host);

// Blanks the file's slot and hides its node (reachable by `path` when not
// empty). 0 or -EIO.
int hide_open_file(Mount& m, NodeId id, const std::string& path);

// Gives back the chain of a hidden file and forgets it, once no handle is
// open on it (always, with `even_open`, at the unmount).
void reclaim_hidden(Mount& m, NodeId id, bool even_open = false);

}  // namespace vaultix::mount
