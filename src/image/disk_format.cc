/*
 * Swaps the header block's numbers in place, the map word behind the header included. The id,
 * label and padding stay as they are, and the group size keeps its unit.
 */
#include "image/disk_format.h"

namespace vaultix {

void swap_header(HeaderBlock& block) {
  QxlHeader& h = block.header;
  h.label_len = swap16(h.label_len);
  h.random = swap16(h.random);
  h.access_count = swap16(h.access_count);
  h.sectors_per_group = swap16(h.sectors_per_group);
  h.total_groups = swap16(h.total_groups);
  h.free_groups = swap16(h.free_groups);
  h.root_group = swap16(h.root_group);
  h.map_sectors = swap16(h.map_sectors);
  h.first_free = swap16(h.first_free);
  h.root_length = swap32(h.root_length);
  block.map0 = swap16(block.map0);
}

}  // namespace vaultix
