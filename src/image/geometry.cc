/*
 * Judges a header's numbers and works out, with no state, how many whole groups header and map
 * take.
 */
#include "image/geometry.h"

namespace vaultix {

HeaderUse header_use(uint32_t sectors_per_group, uint32_t total_groups) {
  if (sectors_per_group == 0 || sectors_per_group > 127) return HeaderUse::kBadGroupSize;
  if (total_groups == 0) return HeaderUse::kNoGroups;
  return HeaderUse::kUsable;
}

uint32_t first_data_group(uint32_t group_bytes, uint32_t total_groups) {
  return static_cast<uint32_t>((map_end(total_groups) + group_bytes - 1) / group_bytes);
}

uint32_t header_groups(uint32_t group_bytes, uint32_t total_groups) {
  // With 512-byte groups and 224 of them, header and map end at byte 512: this gives 2,
  // first_data_group 1.
  return (group_bytes + 2 * total_groups - 1) / group_bytes + 1;
}

}  // namespace vaultix
