// Whether the header's geometry (group size, total groups, map size) fits
// the image it heads, tested against what the bytes say before anything
// is believed: the file's size, where the header chain in the map ends,
// where links point, and whether the root directory's slots parse.
//
// A header fits when the file holds its groups exactly, or runs on past
// them, or is a copy cut short: the map's own chains then point past the
// file's end and the header is one a well-formed image of that size has.
// When it does not fit, every other geometry the file's size allows is
// tried; one that fits on all counts is the header's repair.
#pragma once

#include <cstdint>

#include "image/disk_format.h"
#include "image/open_image.h"

namespace vaultix::check {

struct GeometryFit {
  bool header_fits = true;
  bool found = false;  // header_fits is false and another geometry fits
  uint16_t sectors_per_group = 0, total_groups = 0, map_sectors = 0;  // the one that fits
};

// `h` in host order, disk form (sectors per group). Reads the map's words
// from img; a read that fails leaves img.status set and the header fitting.
GeometryFit fit_geometry(OpenImage& img, const QxlHeader& h, uint64_t file_size);

// The map size format writes for `total_groups`: the sectors that hold the
// header and the map.
inline uint16_t map_sectors_for(uint32_t total_groups) { return static_cast<uint16_t>((total_groups + 287) / 256); }

}  // namespace vaultix::check
