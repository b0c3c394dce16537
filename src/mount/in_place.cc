/*
 * Changes a stored file's bytes directly in its group chain and brings its directory slot up to
 * date afterwards. Writing and growing alter the data and the length in the tree and set p.placed;
 * record_in_place() later derives type and dataspace, rewrites the slot and clears the flag.
 * Shrinking records at once. Callers' offsets count data only, while lengths and chain positions
 * here include the header area, hence the kEntryBytes added on entry.
 */
#include "mount/in_place.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "dir/entries.h"
#include "dir/file_import.h"
#include "mount/tree.h"

namespace vaultix::mount {

namespace {

constexpr size_t kZeroBytes = 1u << 20;

size_t group_bytes(const Mount& m) { return m.img.header.group_bytes; }

// Walks the chain on first use and keeps it in m.chains. The reference lets extend_chain() and
// cut_chain() work on the kept list itself.
std::vector<GroupNo>& chain_of(Mount& m, NodeId id) {
  auto it = m.chains.find(id);
  if (it == m.chains.end()) it = m.chains.emplace(id, chain_groups(m.img, first_group(m.tree.at(id).entry))).first;
  return it->second;
}

// Bytes of the chain (header area counted) the file holds now: its length,
// or less where a damaged chain stops short of it.
uint64_t held_length(Mount& m, NodeId id) {
  uint64_t capacity = uint64_t{chain_of(m, id).size()} * group_bytes(m);
  return std::min<uint64_t>(m.tree.at(id).entry.length, capacity);
}

// Needs from < to, since to - from sizes the buffer and would wrap otherwise.
int write_zeros(Mount& m, const std::vector<GroupNo>& groups, uint64_t from, uint64_t to) {
  std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(kZeroBytes, to - from)), 0);
  for (uint64_t at = from; at < to;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - at));
    if (!write_chain_bytes(m.img, groups, at, zeros.data(), n)) return -EIO;
    at += n;
  }
  return 0;
}

// Lets the chain hold `length` bytes (header area counted) and zeros the
// bytes from the file's old end up to `zero_to`, which the groups may
// hold anything at.
int make_room(Mount& m, NodeId id, uint64_t length, uint64_t zero_to) {
  if (length > UINT32_MAX) return -EFBIG;
  std::vector<GroupNo>& groups = chain_of(m, id);
  // Taken before the chain is extended: afterwards the capacity is larger, and new groups behind a
  // chain that stopped short would count as valid data and miss their zeros.
  uint64_t valid = held_length(m, id);
  // Rounds up: with groups of 2048 bytes, a length of 2049 needs 2.
  size_t needed = static_cast<size_t>((length + group_bytes(m) - 1) / group_bytes(m));
  if (needed > groups.size()) {
    uint64_t data = length - kEntryBytes;
    if (!room_for(m.img, groups_wanted(m.img, static_cast<int64_t>(data), m.tree.at(id).entry.length)) ||
        needed - groups.size() > m.img.header.free_groups)
      return -ENOSPC;
    if (!extend_chain(m.img, groups, needed)) return -EIO;
  }
  return zero_to > valid ? write_zeros(m, groups, valid, zero_to) : 0;
}

// Takes a new length into the tree (the slot follows at the flush).
void set_length(Mount& m, NodeId id, uint64_t length) {
  DirEntry entry = m.tree.at(id).entry;
  if (entry.length == length) return;
  entry.length = static_cast<uint32_t>(length);
  m.tree.update(m.img, id, entry);
  // The cached runs were built for the old length.
  m.runs.erase(id);
}

// The dataspace of an XTcc trailer ending the data, or 0. Read through the
// kept chain: a flush after each small append must not walk a long file's
// links again.
uint32_t trailer_of(Mount& m, NodeId id) {
  uint32_t length = m.tree.at(id).entry.length;
  if (length < kEntryBytes + kTrailerBytes) return 0;
  uint8_t tail[kTrailerBytes];
  std::vector<ByteRun> runs = chain_byte_runs(m.img, chain_of(m, id), length);
  if (read_runs(m.img, runs, length - kTrailerBytes, tail, sizeof tail) != sizeof tail) return 0;
  return trailer_dataspace(tail);
}

}  // namespace

// True when the old type and dataspace should survive a rewrite that found no trailer. An
// executable with a dataspace keeps them only while trailers are off; with trailers on, losing the
// trailer makes it plain data.
bool carries_type(const Mount& m, const DirEntry& old_entry, const DirEntry& now) {
  if (now.type != 0 || old_entry.type == 0 || old_entry.type == kTypeDirectory) return false;
  if (old_entry.type != kTypeExecutable) return true;
  return !m.options.trailers || old_entry.dataspace == 0;
}

// An executable with trailers shown is refused because the bytes a reader sees may end in a
// trailer made up on reading, so they need not match the chain.
bool writes_in_place(const Mount& m, NodeId id, const Pending& p) {
  const Node& node = m.tree.at(id);
  if (p.data || node.is_dir() || !is_data_group(m.img, first_group(node.entry))) return false;
  return !(m.tree.show_trailers() && node.entry.type == kTypeExecutable);
}

int write_in_place(Mount& m, NodeId id, Pending& p, uint64_t offset, const uint8_t* buf, size_t n) {
  if (int err = refuse_change(m); err != 0) return err;
  uint64_t at = kEntryBytes + offset;
  uint64_t length = std::max<uint64_t>(m.tree.at(id).entry.length, at + n);
  // Zeros only the gap between the old end and the write; the write itself fills the rest.
  if (int err = make_room(m, id, length, at); err != 0) return err;
  if (!write_chain_bytes(m.img, chain_of(m, id), at, buf, n)) return -EIO;
  set_length(m, id, length);
  p.placed = true;
  return 0;
}

int resize_in_place(Mount& m, NodeId id, Pending& p, uint64_t size) {
  if (int err = refuse_change(m); err != 0) return err;
  uint64_t length = kEntryBytes + size;
  uint64_t old_length = m.tree.at(id).entry.length;
  if (length >= old_length) {
    if (int err = make_room(m, id, length, length); err != 0) return err;
    set_length(m, id, length);
    p.placed = p.placed || length != old_length;
    return 0;
  }
  set_length(m, id, length);
  p.placed = true;
  // The slot takes the shorter length before the groups are cut off, so a failure in between
  // leaves spare groups on the chain, not a slot that claims groups already given back.
  if (int err = record_in_place(m, id, p); err != 0) return err;
  std::vector<GroupNo>& groups = chain_of(m, id);
  size_t keep = static_cast<size_t>((length + group_bytes(m) - 1) / group_bytes(m));
  if (!cut_chain(m.img, groups, keep)) return -EIO;
  finish_change(m);
  return 0;
}

int record_in_place(Mount& m, NodeId id, Pending& p) {
  if (!p.placed) return 0;
  Node& node = m.tree.at(id);
  // A hidden file has no name in a directory, so there is no slot to rewrite and the flag is just
  // dropped.
  if (node.hidden) {
    p.placed = false;
    return 0;
  }
  DirEntry old_entry = node.entry;
  DirEntry now = old_entry;
  now.date = static_cast<uint32_t>(p.unix_date ? *p.unix_date : static_cast<int64_t>(std::time(nullptr)));
  now.dataspace = trailer_of(m, id);
  now.type = now.dataspace != 0 ? kTypeExecutable : 0;
  if (carries_type(m, old_entry, now)) {
    now.type = old_entry.type;
    now.dataspace = old_entry.dataspace;
  }
  if (!rewrite_slot(m.img, m.tree.at(node.parent).entry, old_entry, &now)) return -EIO;
  m.tree.update(m.img, id, now);
  p.placed = false;
  p.unix_date.reset();
  finish_change(m);
  if (now.type != old_entry.type || now.dataspace != old_entry.dataspace) invalidate(m, id);
  return 0;
}

}  // namespace vaultix::mount
