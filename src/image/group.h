// A group number: which allocation group of an image, as the map and the
// chain code name it.
//
// It is its own type so that a byte offset, a count or a slot index cannot
// be passed where a group goes. It is a plain 16-bit value, the width of a
// map word, and costs nothing over one. Group 0 holds the header, so no
// chain can contain it: as a link it ends a chain and as a result it means
// "none". Records on disk keep bare words; the helpers beside the records
// (disk_format.h) convert where a group is read out of or stored into one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vaultix {

enum class GroupNo : uint16_t {};

static_assert(sizeof(GroupNo) == sizeof(uint16_t));

// The end of a chain, or no group at all.
inline constexpr GroupNo kNoGroup{};

// The group a map word or a record field names.
constexpr GroupNo group_no(uint16_t word) { return static_cast<GroupNo>(word); }

// The word that names `group`, as stored in the map or a record, and as an
// index into a table kept by group.
constexpr uint16_t group_word(GroupNo group) { return static_cast<uint16_t>(group); }

// True when `b` comes right after `a` on disk, so the two are read or
// written in one transfer.
constexpr bool is_next_on_disk(GroupNo a, GroupNo b) { return uint32_t{group_word(a)} + 1 == group_word(b); }

// The byte at which `group` begins in an image of `group_bytes` per group.
constexpr uint64_t group_offset(GroupNo group, size_t group_bytes) {
  return uint64_t{group_word(group)} * group_bytes;
}

}  // namespace vaultix
