/*
 * Room is reckoned in groups, and a replacement is a removal followed by a creation.
 */
#include "dir/file_import.h"

#include "dir/entries.h"

namespace vaultix {

int64_t groups_wanted(const OpenImage& img, int64_t size, uint32_t existing_length) {
  int64_t gb = img.header.group_bytes;
  // Rounds down: 3000 new bytes in 2048-byte groups give 3064 / 2048 = 1, and the group room_for
  // holds back covers the remainder.
  return (size + int64_t{kEntryBytes} - int64_t{existing_length}) / gb;
}

uint64_t groups_for_file(const OpenImage& img, uint64_t size) {
  if (size == 0) return 0;
  uint64_t gb = img.header.group_bytes;
  return (size + kEntryBytes + gb - 1) / gb;
}

bool room_for(const OpenImage& img, int64_t wanted) { return wanted <= int64_t{img.header.free_groups} - 1; }

bool replace_file(OpenImage& img, const std::string& full, Placement& place, FileData data, uint32_t ql_date,
                  DirEntry* made) {
  if (place.existing) {
    // Frees the old slot first, so create_entry can take it again.
    if (!remove_entry(img, place.existing->entry, place.existing->parent)) return false;
  }
  return create_entry(img, full, place.parent, data, ql_date, made);
}

}  // namespace vaultix
