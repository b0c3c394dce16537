/*
 * Converts slots between raw big-endian bytes and DirEntry, and handles the trailer. Entries come
 * in two forms that differ in their date, so slot_as_stored pairs with encode_slot, and read_slot
 * with slot_disk_form; crossing them shifts the date.
 */
#include "dir/slots.h"

#include <cstring>

namespace vaultix {

DirEntry slot_as_stored(const uint8_t* slot) {
  DirEntry entry;
  std::memcpy(&entry, slot, sizeof entry);
  swap_entry(entry);
  return entry;
}

DirEntry read_slot(const uint8_t* slot) {
  DirEntry entry;
  std::memcpy(&entry, slot, sizeof entry);
  convert_entry_from_disk(entry);
  return entry;
}

DirEntry slot_disk_form(DirEntry entry) {
  // The offset is added before the swap, while the date is still a host-order number.
  entry.date += kQlEpochOffset;
  swap_entry(entry);
  return entry;
}

void encode_slot(DirEntry as_stored, uint8_t* out) {
  swap_entry(as_stored);
  std::memcpy(out, &as_stored, sizeof as_stored);
}

void set_slot_name(DirEntry& slot, std::string_view name) {
  size_t len = std::min(name.size(), kMaxNameLen);
  std::memset(slot.name, 0, sizeof slot.name);
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (len != 0) std::memcpy(slot.name, name.data(), len);
  slot.name_len = static_cast<uint16_t>(len);
}

bool is_trailer(const uint8_t* tail) { return std::memcmp(tail, kTrailerMagic, sizeof kTrailerMagic) == 0; }

uint32_t trailer_dataspace(const uint8_t* tail) { return is_trailer(tail) ? load_be32(tail + 4) : 0; }

void make_trailer(uint8_t* out, uint32_t dataspace) {
  std::memcpy(out, kTrailerMagic, sizeof kTrailerMagic);
  store_be32(out + 4, dataspace);
}

}  // namespace vaultix
