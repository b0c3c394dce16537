/*
 * Judges bytes as directory slots, from the loosest test to the strictest: empty, plausible, able
 * to stand. dir_shape runs each slot through them and gathers names, first groups and extent. The
 * two name methods then work on those names alone, so they cost no further reading.
 */
#include "check/dir_shape.h"

#include <algorithm>

#include "dir/slots.h"

namespace vaultix::check {

bool slot_is_empty(const uint8_t* raw) { return slot_is_free(raw) && !slot_is_named_dead(raw); }

bool slot_could_stand(const uint8_t* raw, const Geometry& geo) {
  if (!slot_is_live(raw) || load_be16(raw + 14) > kMaxNameLen) return false;
  size_t len = slot_name_length(raw);
  const char* name = slot_name(raw);
  if (std::find(name, name + len, '\0') != name + len) return false;
  uint16_t first = group_word(slot_first_group(raw));
  if (first != 0 && !geo.is_data(first)) return false;
  return slot_length(raw) <= uint64_t{geo.total_groups} * geo.group_bytes;
}

bool slot_is_plausible(const uint8_t* raw, const Geometry& geo) {
  uint16_t first = group_word(slot_first_group(raw));
  if (first != 0 && !geo.is_data(first)) return false;
  return slot_length(raw) < kEntryBytes || slot_length(raw) <= uint64_t{geo.total_groups} * geo.group_bytes;
}

DirShape dir_shape(const uint8_t* data, size_t bytes, const Geometry& geo) {
  DirShape shape;
  // Holds for input with no used slots too, so sound alone does not prove a directory; callers
  // also look at the names.
  shape.sound = true;
  for (size_t off : SlotOffsets(bytes)) {
    const uint8_t* raw = data + off;
    if (slot_is_empty(raw)) continue;
    if (!slot_is_plausible(raw, geo)) {
      ++shape.garbage;
      shape.sound = false;
      continue;
    }
    ++shape.plausible;
    if (!slot_could_stand(raw, geo)) shape.sound = false;
    // A nameless slot still adds its first group below, so names and first_groups need not match
    // by index.
    if (slot_name_length(raw) != 0) shape.names.emplace_back(slot_name(raw), slot_name_length(raw));
    shape.first_groups.push_back(group_word(slot_first_group(raw)));
    shape.extent = off + kEntryBytes;
  }
  return shape;
}

std::string DirShape::implied_name() const {
  if (names.empty()) return "";
  std::string common = names.front();
  for (const std::string& n : names) {
    size_t k = 0;
    while (k < common.size() && k < n.size() && common[k] == n[k]) ++k;
    common.resize(k);
  }
  // Cutting at '_' drops a half-matched part: a_bc_x and a_bd_y share "a_b", which gives "a".
  size_t cut = common.rfind('_');
  return cut == std::string::npos ? "" : common.substr(0, cut);
}

bool DirShape::names_begin_with(const std::string& dir) const {
  if (dir.empty()) return true;
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
    // The size test comes first to keep the index in range; with dir "a", "a_x" passes and "ab_x"
    // fails.
    return n.size() > dir.size() && n.compare(0, dir.size(), dir) == 0 && n[dir.size()] == '_';
  });
}

}  // namespace vaultix::check
