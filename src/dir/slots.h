// The slots of a directory file: where they lie, what each one is, and its
// disk form.
//
// A directory file begins with a 64-byte header area; its slots follow,
// 64 bytes each, as far as the file's length (rounded down to whole slots)
// and the bytes read of it both reach. Slots here are raw bytes in disk
// order (big-endian) unless a function says it takes a DirEntry.
//
// Programs differ in which slots they count as entries, and each keeps its
// own rule:
//  - the lookups of vaultix (walk.h) offer every slot to their matchers, so
//    a slot with a name but a length below 64 can still be found by name;
//  - listing, counting and the mount's tree take live slots only
//    (slot_is_live: a length of 64 or more and a name);
//  - the placement rule (a new entry's slot) takes the first free slot
//    (slot_is_free: a length below 64 and not a directory);
//  - vaultix-check takes every slot of length 64 or more as an entry, named
//    or not (slot_has_file_length).
// slot_is_named_dead names the slots on which these disagree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/disk_format.h"

namespace vaultix {

// The offsets of the whole slots within the first `bytes` bytes of a
// directory file, from kEntryBytes on, in steps of kEntryBytes.
class SlotOffsets {
 public:
  explicit SlotOffsets(size_t bytes) : end_(std::max(kEntryBytes, bytes & ~(kEntryBytes - 1))) {}

  struct Iterator {
    size_t offset;
    size_t operator*() const { return offset; }
    Iterator& operator++() {
      offset += kEntryBytes;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return offset != other.offset; }
  };
  Iterator begin() const { return {begin_}; }
  Iterator end() const { return {end_}; }

  // The same slots from the one at `offset` on (a slot's offset; those
  // before the first slot mean the first).
  SlotOffsets from(size_t offset) const {
    SlotOffsets rest = *this;
    rest.begin_ = std::min(std::max(begin_, offset & ~(kEntryBytes - 1)), end_);
    return rest;
  }

 private:
  size_t begin_ = kEntryBytes;
  size_t end_;
};

// The slots of a directory of `length` of which `held` bytes were read.
inline SlotOffsets slot_offsets(size_t held, uint32_t length) {
  return SlotOffsets(std::min<size_t>(length & ~uint32_t{63}, held));
}

// Fields of a slot in disk order.
inline uint32_t slot_length(const uint8_t* slot) { return load_be32(slot); }
inline uint16_t slot_type(const uint8_t* slot) { return load_be16(slot + 4); }
inline GroupNo slot_first_group(const uint8_t* slot) { return group_no(load_be16(slot + 58)); }
// The name length a reader may trust (at most 36), and the name's bytes.
inline size_t slot_name_length(const uint8_t* slot) { return std::min<size_t>(load_be16(slot + 14), kMaxNameLen); }
inline const char* slot_name(const uint8_t* slot) { return reinterpret_cast<const char*>(slot + 16); }

// A live slot: its length covers the header area and it has a name.
inline bool slot_is_live(const uint8_t* slot) { return slot_length(slot) >= kEntryBytes && load_be16(slot + 14) != 0; }
// The same for a slot in host order (as read_slot gives it).
inline bool is_live(const DirEntry& slot) { return slot.length >= kEntryBytes && slot.name_len != 0; }
// A slot a new entry may take: no file behind it, and not a directory.
inline bool slot_is_free(const uint8_t* slot) {
  return slot_length(slot) < kEntryBytes && slot_type(slot) != kTypeDirectory;
}
// A slot whose length covers the header area, named or not.
inline bool slot_has_file_length(const uint8_t* slot) { return slot_length(slot) >= kEntryBytes; }
// A slot that still carries a name or a first group but whose length is
// below 64: no entry to a listing, yet found by a lookup of its name.
inline bool slot_is_named_dead(const uint8_t* slot) {
  return slot_length(slot) < kEntryBytes && (load_be16(slot + 14) != 0 || slot_first_group(slot) != kNoGroup);
}

// The slot as stored, numbers in host order, the date in QL seconds.
DirEntry slot_as_stored(const uint8_t* slot);
// The slot in the converted form the directory code hands out: host order,
// date in Unix seconds.
DirEntry read_slot(const uint8_t* slot);
// The disk form of a converted entry, ready to be copied into a slot.
DirEntry slot_disk_form(DirEntry entry);
// Writes an entry as stored (host order, QL date) as the 64 bytes at `out`.
void encode_slot(DirEntry as_stored, uint8_t* out);

// Gives `slot` the name `name`: at most 36 bytes of it, zeros after them,
// name_len the bytes kept.
void set_slot_name(DirEntry& slot, std::string_view name);

// The 8-byte host-side trailer that carries a QL executable's dataspace:
// "XTcc", then the dataspace (big-endian).
inline constexpr char kTrailerMagic[4] = {'X', 'T', 'c', 'c'};
inline constexpr size_t kTrailerBytes = 8;

// Whether the 8 bytes at `tail` are a trailer.
bool is_trailer(const uint8_t* tail);
// The dataspace the 8 bytes at `tail` carry, or 0 when they are no trailer.
uint32_t trailer_dataspace(const uint8_t* tail);
// Writes the trailer for `dataspace` into the 8 bytes at `out`.
void make_trailer(uint8_t* out, uint32_t dataspace);

}  // namespace vaultix
