// Group chains: following and setting links, the free chain, and whole-file
// reads and writes along a chain.
//
// Every walk along a chain is bounded: it stops at a link of 0, at any link
// that is not below total_groups, and at a group it has already visited, so
// a damaged map can neither loop nor send a transfer outside the image.
// Allocation never hands out group 0 or a group holding header or map bytes.
//
// Operations that change the image report a fault (img.status) by their
// result: kNoGroup for a group, false for the rest; they have then stopped.
// Reads after a fault give zeros (an empty chain, a file of zero bytes):
// callers that act on what they read check img.status first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/group.h"
#include "image/open_image.h"

namespace vaultix {

// The groups of the chain starting at `first`, in chain order, bounded as
// above. With `ended` given, it is set to whether the chain ended with a 0
// link (rather than running off the map or into a loop bound).
std::vector<GroupNo> chain_groups(OpenImage& img, GroupNo first, bool* ended = nullptr);

// True when a group may hold file data: not 0, below total_groups, and past
// the header and map.
bool is_data_group(const OpenImage& img, GroupNo group);

// The link after `group`; with `allocate`, a chain's end is extended by a
// new group (kNoGroup when none can be had: see allocate_group). Links of
// groups outside the map read as kNoGroup and are never set.
GroupNo next_group(OpenImage& img, GroupNo group, bool allocate);
void set_map(OpenImage& img, GroupNo group, GroupNo link);

// Takes the head of the free chain, links it after `predecessor` (kNoGroup
// for none) and ends its chain. On a full disk every group taken since the
// journal was last cleared goes back, the header is written once, kDiskFull
// is recorded and the result is kNoGroup; also kNoGroup once any fault is
// recorded.
GroupNo allocate_group(OpenImage& img, GroupNo predecessor);

// The file's data as it lies on disk, `length` bytes; bytes the chain does
// not reach are zero. A length far beyond what the chain can hold is cut to
// the chain's size, so a damaged entry cannot demand gigabytes.
std::vector<uint8_t> read_chain(OpenImage& img, const DirEntry& entry);

// read_chain for a caller about to change and write back the file: the
// command's kept copy is handed over rather than copied. With
// `free_search_from`, it is set to the kept copy's DirFile::free_search_from
// (0 for bytes just read).
ChainBytes take_chain(OpenImage& img, const DirEntry& entry, size_t* free_search_from = nullptr);
// Hands the bytes of a taken file back once they are written (`entry` with
// its length as now written), so that the next look at the file reads no
// group again, with the free-slot search offset that holds for them as they
// are now. `chain`: the file's chain as write_chain just gave it, or empty
// to follow it again. Nothing is kept after a fault.
void keep_chain(OpenImage& img, const DirEntry& entry, ChainBytes bytes, size_t free_search_from = 0,
                std::vector<GroupNo> chain = {});

// The same bytes as read_chain, kept for the rest of the command and not
// copied: valid until the next write to the image. The buffer may be longer
// than the entry's length; readers stop at the length.
const ChainBytes& read_chain_view(OpenImage& img, const DirEntry& entry);

// read_chain_view cut to exactly the bytes read_chain would copy: for a
// reader that writes nothing to the image before it is done with them.
std::span<const uint8_t> read_chain_span(OpenImage& img, const DirEntry& entry);

// Writes buf (at most entry.length bytes of it) over the entry's chain,
// extending the chain from the free chain as needed, and writes the header
// when groups left the free chain since it was last written (before the
// links and the data, as a stop in between must not leave a group both free
// and in use). Only new groups and the groups overlapping the byte
// range [changed_lo, changed_hi) are written, the latter from changed_lo
// on: the caller promises the image already holds the bytes before
// changed_lo and those of the other groups. False on a fault (a full disk
// among them), with nothing of the data written after it. With
// `whole_chain`, it is set to the file's whole chain as it stands after the
// write (groups past the length included; empty when nothing was written),
// for keep_chain.
bool write_chain(OpenImage& img, const DirEntry& entry, std::span<const uint8_t> buf, size_t changed_lo = 0,
                 size_t changed_hi = SIZE_MAX, std::vector<GroupNo>* whole_chain = nullptr);

// Changing a file where it lies, for a writer that keeps the file's chain
// (`groups`, as chain_groups gives it, not empty) from one change to the
// next. Together they let a change cost what it changes rather than what the
// file holds.
//
// extend_chain links groups from the free chain after the chain's last
// group until it holds `count`, then writes the links and the header before
// any data goes there: a stop afterwards leaves groups past the file's
// length, which a chain may hold. On a full disk every group it took goes
// back (kDiskFull). write_chain_bytes writes `n` bytes at byte `offset` of
// the chain (the 64-byte header area counted), one transfer per run of
// consecutive groups; the chain must reach that far. cut_chain ends the
// chain after its first `keep` groups (1 or more) and gives the rest back,
// the header last. Each returns false on a fault (img.status).
bool extend_chain(OpenImage& img, std::vector<GroupNo>& groups, size_t count);
bool write_chain_bytes(OpenImage& img, const std::vector<GroupNo>& groups, uint64_t offset, const uint8_t* buf,
                       size_t n);
bool cut_chain(OpenImage& img, std::vector<GroupNo>& groups, size_t keep);

// Pushes every group of the entry's chain onto the free chain, then writes
// the header (also for an empty chain). False on a fault.
bool free_chain(OpenImage& img, const DirEntry& entry);

// Reads `count` groups starting at chain position `from` of `groups` into
// buf, one transfer per run of consecutive groups (through the mapped view
// when there is one: these are directory files); `bytes` caps the total.
void read_groups(OpenImage& img, const std::vector<GroupNo>& groups, size_t from, size_t count, uint8_t* buf,
                 size_t bytes);

// Where the first `bytes` bytes of a file lie in the image: (offset, length)
// pieces in file order, consecutive groups joined into one piece.
struct ByteRun {
  uint64_t offset;
  size_t length;
};
std::vector<ByteRun> chain_byte_runs(const OpenImage& img, const std::vector<GroupNo>& groups, size_t bytes);

// Where a file's data lies: its chain's byte runs as far as its length
// reaches, the 64-byte header area cut off, runs of no bytes left out.
// Empty when the file has no data or its first group is 0 or outside the
// image. Reading needs no more than a group inside the image: a damaged
// header may claim a map that covers groups which in truth hold data.
std::vector<ByteRun> file_data_runs(OpenImage& img, const DirEntry& entry);

// Writes `bytes` bytes from buf over groups[from..], one transfer per run;
// false on a fault.
bool write_groups(OpenImage& img, const std::vector<GroupNo>& groups, size_t from, const uint8_t* buf,
                  size_t bytes);

}  // namespace vaultix
