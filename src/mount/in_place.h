// Writes that cost what they change: a file's bytes changed where they lie
// in the groups it already owns, groups taken only for growth, given back
// only for what a truncate cuts.
//
// The order keeps every stop safe. New groups are linked and the header
// written before any data goes into them (a stop then leaves groups past
// the file's length, which a chain may hold); data goes in before the
// slot's length that exposes it (written at the flush); a cut writes the
// shorter length first and gives the groups back after it, the header
// last. Each returns 0 or -errno; faults of the library are left in
// img.status for guarded().
#pragma once

#include <cstdint>

#include "mount/op_support.h"

namespace vaultix::mount {

// Whether the node's writes go in place: a file with a group, not
// collecting new contents, and not shown with a trailer the mount adds
// (whose bytes lie nowhere).
bool writes_in_place(const Mount& m, NodeId id, const Pending& p);

// Writes `n` bytes at byte `offset` of the file's data. Growth is
// refused with -ENOSPC, before anything is written, when the image cannot
// hold it (the room check of wr); bytes between the old end and `offset`
// read as zeros.
int write_in_place(Mount& m, NodeId id, Pending& p, uint64_t offset, const uint8_t* buf, size_t n);

// Makes the data `size` bytes (more than 0): zeros for growth, a cut
// chain for less. The slot is written at once when the file shrinks.
int resize_in_place(Mount& m, NodeId id, Pending& p, uint64_t size);

// The flush of a file written in place: its slot takes the new length, the
// date (of utimens, else now) and the type the data says, as wr would
// give them. Nothing to write for a hidden file, which has no slot.
int record_in_place(Mount& m, NodeId id, Pending& p);

// A rewrite keeps what the new bytes cannot say: a type other than
// executable, and, where no trailer carries it, an executable's type and
// dataspace (always without trailers; with them, a dataspace of 0).
bool carries_type(const Mount& m, const DirEntry& old_entry, const DirEntry& now);

}  // namespace vaultix::mount
