// Formatting an image: format_image lays out an empty file system (header,
// map, empty root directory, one free chain, zeroed groups) over an open
// image, new or old.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/open_image.h"

namespace vaultix {

struct Layout {
  uint16_t group_bytes;
  uint16_t total_groups;
};

// The random number of a header drawn from the clock at `seed`: the first
// number the GNU C library's rand() gives after srand(seed), computed here
// so that every host draws the same one in the same second.
uint16_t clock_random(unsigned seed);

// Group size and count for an image of `megabytes` (already clamped to
// 1..256): the smallest group of 1, 2, 4, 8 or 16 sectors that keeps the
// count within 16 bits.
Layout layout_for_size(unsigned megabytes);

// What format_image tells its caller as it goes: the zero-fill of the
// groups is the long part of a large format, and a person waits for it.
class FormatProgress {
 public:
  virtual ~FormatProgress() = default;
  virtual void filling() {}                 // header and map are written
  virtual void filled_percent(unsigned) {}  // each twentieth of the groups, from 5
  virtual void filled() {}                  // every group is cleared
};

// Lays out the file system over img and reads its header back. ok when it
// did; kReadOnly, changing nothing, when img is not open read-write;
// otherwise the fault, also in img.status (kFormatFill when the zero-fill
// failed). The header's random number is drawn from the clock unless
// `random` gives it: a program that builds reproducible images derives it
// from its inputs. (The access count is always 1 after a format.)
Status format_image(OpenImage& img, const std::string& label, uint16_t group_bytes, uint16_t total_groups,
                    FormatProgress* progress = nullptr, std::optional<uint16_t> random = std::nullopt);

}  // namespace vaultix
