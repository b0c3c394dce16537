// On-disk records of a QXL.WIN image and their byte-order conversions.
//
// Every number on disk is big-endian. In memory the records hold their
// numbers in host order; swap_header and swap_entry convert a whole record
// in place and are their own inverse. Bytes the system does not interpret
// are kept as unnamed padding so a record read and written back is
// unchanged to the byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "image/group.h"

namespace vaultix {

inline constexpr uint32_t kQlEpochOffset = 283996800;  // 1961-01-01 .. 1970-01-01
inline constexpr size_t kSectorBytes = 512;
inline constexpr size_t kEntryBytes = 64;
inline constexpr size_t kMaxNameLen = 36;
inline constexpr size_t kMaxLabelLen = 20;
inline constexpr uint16_t kTypeDirectory = 0x00FF;
inline constexpr uint16_t kTypeExecutable = 0x0001;
inline constexpr size_t kHeaderBlockBytes = 66;  // header plus map word of group 0

#pragma pack(push, 1)
struct QxlHeader {
  char id[4];  // "QLWA", compared as bytes
  uint16_t label_len;
  char label[20];
  uint8_t unused26[2];
  uint16_t random;
  uint16_t access_count;
  uint8_t unused32[2];
  // On disk the group size in sectors; in memory the group size in bytes.
  union {
    uint16_t sectors_per_group;
    uint16_t group_bytes;
  };
  uint8_t unused36[6];
  uint16_t total_groups;
  uint16_t free_groups;
  uint16_t map_sectors;
  uint8_t unused48[2];  // 0x01 0x00 from format; never converted
  uint16_t first_free;
  uint16_t root_group;
  uint32_t root_length;
  uint8_t unused58[6];
};

// The 66 bytes at offset 0: header and the map word of group 0.
struct HeaderBlock {
  QxlHeader header;
  uint16_t map0;
};

struct DirEntry {
  uint32_t length;  // counts the 64-byte header area of the file
  uint16_t type;
  uint32_t dataspace;
  uint8_t unused10[4];
  uint16_t name_len;
  char name[36];
  uint32_t date;  // QL seconds on disk; Unix seconds once converted
  uint8_t unused56[2];
  uint16_t first_group;
  uint8_t unused60[4];
};
#pragma pack(pop)

static_assert(sizeof(QxlHeader) == 64);
static_assert(sizeof(HeaderBlock) == kHeaderBlockBytes);
static_assert(sizeof(DirEntry) == kEntryBytes);

inline uint16_t swap16(uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

inline uint32_t swap32(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void swap_header(HeaderBlock& block);

inline void swap_entry(DirEntry& e) {
  e.length = swap32(e.length);
  e.type = swap16(e.type);
  e.dataspace = swap32(e.dataspace);
  e.name_len = swap16(e.name_len);
  e.date = swap32(e.date);
  e.first_group = swap16(e.first_group);
}

// Big-endian access to raw bytes (map words, trailers, slots in disk order).
inline uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The groups a record names, read out and stored in host order. A record
// keeps a bare word so its layout is the disk's; these are the only places a
// word of a record becomes a group or a group a word.
inline GroupNo first_group(const DirEntry& e) { return group_no(e.first_group); }
inline void set_first_group(DirEntry& e, GroupNo g) { e.first_group = group_word(g); }
inline GroupNo root_group(const QxlHeader& h) { return group_no(h.root_group); }
inline void set_root_group(QxlHeader& h, GroupNo g) { h.root_group = group_word(g); }
inline GroupNo first_free(const QxlHeader& h) { return group_no(h.first_free); }
inline void set_first_free(QxlHeader& h, GroupNo g) { h.first_free = group_word(g); }

// The name length a reader may trust: a damaged name_len never reaches past
// the 36-byte name field.
inline size_t name_length(const DirEntry& e) {
  uint16_t n = e.name_len;
  return n > kMaxNameLen ? kMaxNameLen : n;
}

// Turns a slot read from disk into the converted form the directory code
// hands out: host order, date in Unix seconds (32-bit wrap-around).
inline void convert_entry_from_disk(DirEntry& entry) {
  swap_entry(entry);
  entry.date = entry.date - kQlEpochOffset;
}

}  // namespace vaultix
