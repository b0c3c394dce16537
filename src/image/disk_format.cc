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

uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void store_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace vaultix
