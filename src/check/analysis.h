// What a check finds in an image: every chain, every live directory entry,
// which chain holds each group, and the problems, each with what a repair
// would do about it.
//
// The analysis reads the header and the map once and every directory file
// (and every file whose type word says directory) twice: once to judge it
// before its chain is claimed, once for its slots. Other file data it reads
// only when groups are left that no chain holds: the first slot of each
// file (is it a directory whose type was lost?) and the lost chains (are
// they directories?). It never writes. Every walk is bounded
// (a chain stops at a 0 link, a bad link or a group it already holds; the
// tree enters no directory twice), and nothing is sized from a claimed
// length beyond what the image file holds, so any bytes can be checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/geometry.h"
#include "image/open_image.h"

namespace vaultix::check {

inline constexpr int32_t kNoChain = -1;
inline constexpr int32_t kHeaderChain = 0;  // chains[0]: groups 0 .. header_groups-1
inline constexpr int32_t kRootChain = 1;    // chains[1]: the root directory
inline constexpr int32_t kRootEntry = 0;    // entries[0]: the root, made up from the header

// The library's layout rules; header_groups may grow past the first data
// group when the header chain on disk runs on (claim_header_chain).
using vaultix::Geometry;

enum class ChainKind : uint8_t { kHeader, kRoot, kEntry, kFree, kLost };

struct Chain {
  ChainKind kind = ChainKind::kEntry;
  int32_t entry = -1;            // for kRoot and kEntry
  std::vector<uint16_t> groups;  // in chain order
  // Positions in `groups` of groups an earlier chain already holds.
  std::vector<uint32_t> shared;
  bool cut = false;  // ended at a bad link or a loop: its last link becomes 0
  // Where the chain went on past the groups its entry's length needs (0:
  // it did not). Surplus groups no other chain holds stay the entry's, as
  // writers may leave them; a tail into another chain or the free chain
  // is cut.
  uint32_t run_on = 0;
};

// A live slot (length 64 and a name), the root, a slot that vaultix finds
// by a name or that holds a length without a name (blanked or made live
// again), or a lost directory put back (adopted: no slot yet).
struct Entry {
  std::string name;         // full name as stored, at most 36 bytes
  DirEntry slot{};          // host order; date as stored (QL seconds)
  int32_t parent = -1;      // entry index of the directory that holds it
  uint32_t slot_index = 0;  // 1, 2, ... within the parent's file
  int32_t chain = kNoChain;

  // Found by the analysis: what a repair changes in the slot.
  uint32_t new_length = 0;   // differs from slot.length when cut
  bool cap_name = false;     // name_len above 36
  bool blank = false;        // its slot is blanked: a second path, or a slot that is no entry
  bool needs_group = false;  // a directory without a group of its own
  bool revived = false;      // a slot below 64 bytes made live again (new_length)
  bool adopted = false;      // a lost directory put back: its slot is new
  bool retyped = false;      // the type word is set to new_type
  uint16_t new_type = 0;
  uint16_t type() const { return retyped ? new_type : slot.type; }
  bool is_dir() const { return type() == kTypeDirectory; }
};

struct Problem {
  std::string text;
  bool warning = false;  // reported, left alone, not a fault
};

// Free slots of a directory the repair may fill (the root and lostfound).
struct FreeSlots {
  int32_t entry = -1;
  std::vector<uint32_t> slots;  // indices of free slots within its length
};

struct Analysis {
  Geometry geo;
  HeaderBlock header{};       // host order, disk form (sectors_per_group), with a geometry that fits
  HeaderBlock header_on_disk{};  // as read: differs where the geometry was found not to fit
  bool not_qxl = false;       // the file does not begin with "QLWA"
  bool unusable = false;      // the header allows no further check
  std::vector<uint16_t> map;  // host order, total_groups words
  std::vector<Chain> chains;
  std::vector<int32_t> owner;  // per group: the chain that holds it first
  std::vector<Entry> entries;
  std::vector<Problem> problems;

  int32_t free_chain = kNoChain;
  bool free_sound = true;          // the free chain needs no rebuild
  bool header_map_wrong = false;   // the header chain's own links
  bool file_short = false;         // the file ends before its last group: a repair extends it
  int32_t label_length = -1;       // the label's own length when its length word is above 20
  int32_t lostfound = -1;          // entry of an existing root directory lostfound
  bool lostfound_blocked = false;  // a root entry of that name is not a directory
  FreeSlots root_free, lostfound_free;
  std::vector<int32_t> lost_chains;

  uint32_t files = 0, directories = 0;
  uint32_t free_count = 0;  // groups on the free chain as found

  // Problems that are not warnings.
  size_t fault_count() const;
};

// Checks the image open on img.fd. A host error is left in img.status
// (the analysis is then not to be trusted); everything else it finds is in
// the result.
Analysis analyse_image(OpenImage& img, uint64_t file_size);

}  // namespace vaultix::check
