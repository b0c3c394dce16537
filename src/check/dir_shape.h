// Whether bytes read along a chain are a directory file: every slot either
// free or a live entry that could stand (a name of 1 to 36 bytes, a first
// group that is 0 or a data group, a length the image can hold), and the
// name the live slots' full names imply for the directory holding them.
//
// The checker asks this before it trusts a type word (a file whose type
// says directory, a directory whose type was lost) and before it puts a
// lost chain back as a directory. It reads nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/geometry.h"

namespace vaultix::check {

struct DirShape {
  bool sound = false;              // every slot free or a live entry that could stand
  size_t plausible = 0;            // slots that are not free but could be a damaged entry
  size_t garbage = 0;              // slots no entry could have left (a group or a length outside the image)
  std::vector<std::string> names;  // the names of the plausible slots that have one, in slot order
  std::vector<uint16_t> first_groups;
  size_t extent = 64;  // bytes up to the end of the last live slot

  // The directory the names imply: their common part up to its last '_'
  // ("a" for a_x and a_b_c), "" when a name holds no '_' or there is none.
  std::string implied_name() const;
  // Every name begins with `dir` and '_' (always true for the root's "").
  bool names_begin_with(const std::string& dir) const;
};

// A live slot whose fields could stand, as dir_shape requires of each.
bool slot_could_stand(const uint8_t* raw, const Geometry& geo);
// A slot that could be an entry, damaged or not: its first group 0 or a
// data group, its length (when it covers the header area) inside the image.
bool slot_is_plausible(const uint8_t* raw, const Geometry& geo);
// A slot with nothing in it that a lookup or a listing would find.
bool slot_is_empty(const uint8_t* raw);

// The shape of the first `bytes` bytes of a directory file at `data`.
DirShape dir_shape(const uint8_t* data, size_t bytes, const Geometry& geo);

}  // namespace vaultix::check
