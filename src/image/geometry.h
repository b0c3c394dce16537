// Where things lie in an image: the header test every program makes before
// trusting a header, the groups header and map take, and which groups are
// data groups and lie inside the image file.
//
// These are the layout rules alone, on plain numbers: the library's reads,
// format, the integrity check and vaultix-check all ask here, so a header
// one program can use is one every program can use, and "group 5 is a data
// group" means the same to all of them.
#pragma once

#include <cstdint>

#include "image/group.h"

namespace vaultix {

// Why a header's numbers cannot be used, or kUsable.
enum class HeaderUse { kUsable, kBadGroupSize, kNoGroups };

// The header test: a group of 1 to 127 sectors (its byte size must fit 16
// bits) and at least one group. Only the group size is judged first, as
// the checker reports the group size before the count.
HeaderUse header_use(uint32_t sectors_per_group, uint32_t total_groups);
inline bool usable_header(uint32_t sectors_per_group, uint32_t total_groups) {
  return header_use(sectors_per_group, total_groups) == HeaderUse::kUsable;
}

// The byte just past the map of `total_groups` words, which follows the
// 64-byte header at offset 64.
inline uint64_t map_end(uint32_t total_groups) { return 64 + 2 * uint64_t{total_groups}; }

// The first group past header and map: the fewest whole groups that hold
// them. `group_bytes` is not 0.
uint32_t first_data_group(uint32_t group_bytes, uint32_t total_groups);

// The groups format links as the header chain (0 .. result-1), which is
// also the root directory's group: the map's words rounded up to whole
// groups, plus one for the header. Never fewer than first_data_group.
uint32_t header_groups(uint32_t group_bytes, uint32_t total_groups);

// True when `group` may hold file data: past header and map and below
// total_groups. A group size of 0 (no header yet) has no data group.
inline bool is_data_group(uint32_t group_bytes, uint32_t total_groups, GroupNo group) {
  return group_word(group) < total_groups && group_offset(group, group_bytes) >= map_end(total_groups);
}

// An image's layout as a whole, with the size of its file. `header_groups`
// starts as first_data_group; the checker raises it when the header chain
// on disk runs on past that.
struct Geometry {
  uint32_t group_bytes = 0;
  uint32_t total_groups = 0;
  uint32_t header_groups = 0;  // groups that hold header and map
  uint64_t file_size = 0;

  bool is_data(uint32_t g) const { return g >= header_groups && g < total_groups; }
  bool in_file(uint32_t g) const { return (uint64_t{g} + 1) * group_bytes <= file_size; }
  uint64_t offset_of(uint32_t g) const { return uint64_t{g} * group_bytes; }
};

}  // namespace vaultix
