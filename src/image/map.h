// The map words of an image, as one command sees them.
//
// Words are read from the image in pages when first needed and kept for the
// rest of the command; changed words are written back by flush_map, which
// write_header calls, so the map on disk is current whenever the header is.
// Only groups below total_groups have a map word: callers check the range.
#pragma once

#include <cstdint>
#include <vector>

#include "image/open_image.h"

namespace vaultix {

// The link after `group` (kNoGroup at a chain's end), and setting it.
GroupNo map_word(OpenImage& img, GroupNo group);
void map_store(OpenImage& img, GroupNo group, GroupNo link);

// Reads every map word not yet read (in one transfer when none has been)
// and returns them all in disk (big-endian) order; valid until the next
// change of the map.
const MapWords& load_whole_map(OpenImage& img);

// Writes the changed words.
void flush_map(OpenImage& img);

// Forgets everything read; changed words must have been flushed.
void drop_map_cache(OpenImage& img);

}  // namespace vaultix
