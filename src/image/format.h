// Creating and formatting images: format makes a new image file, init
// re-formats the open one, and format_image lays out an empty file system
// (header, map, empty root directory, one free chain, zeroed groups).
#pragma once

#include <cstdint>
#include <string>

#include "image/open_image.h"

namespace vaultix {

struct Layout {
  uint16_t group_bytes;
  uint16_t total_groups;
};

// Group size and count for an image of `megabytes` (already clamped to
// 1..256): the smallest group of 1, 2, 4, 8 or 16 sectors that keeps the
// count within 16 bits.
Layout layout_for_size(unsigned megabytes);

// Lays out the file system over img (open read-write; otherwise refuses with
// "read only filesystem" and changes nothing) and reads its header back.
// False on a fault: kFormatFill when the zero-fill fails.
bool format_image(OpenImage& img, const std::string& label, uint16_t group_bytes, uint16_t total_groups);

// The format and init handlers. A fault of format's new image is handed
// on in img.status.

int format_command(OpenImage& img, int16_t flags, char** argv);
int init_command(OpenImage& img, int16_t flags, char** argv);

}  // namespace vaultix
