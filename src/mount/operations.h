// The FUSE operations of vaultix-mount. Each handler reads like one of
// vaultix's commands: look up, check, change through the library, finish;
// with an errno in place of a message. They run in guarded(), one at a
// time.
#pragma once

#include "mount/op_support.h"

namespace vaultix::mount {

fuse_operations mount_operations();

// The handler groups, each filling its part of the table.
void add_attribute_operations(fuse_operations& ops);
void add_file_operations(fuse_operations& ops);
void add_tree_operations(fuse_operations& ops);

// Puts every file's unflushed contents into the image and gives back the
// chains of removed files still open (at the unmount).
void flush_all(Mount& m);

}  // namespace vaultix::mount
