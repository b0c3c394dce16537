// Adding entries to and removing entries from directory files.
//
// Both operations read the parent directory's file whole, change one slot
// and write it back. Directories never shrink: a removal blanks its slot,
// and a creation takes the first free slot before it grows the directory.
// Neither checks write access, names or room; the commands do. Both return
// false on a fault (img.status), having stopped there: a full disk during a
// creation has given back every group it took.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/open_image.h"

namespace vaultix {

// The 8-byte host-side trailer that carries a QL executable's dataspace.
inline constexpr char kTrailerMagic[4] = {'X', 'T', 'c', 'c'};
inline constexpr size_t kTrailerBytes = 8;

// Adds `new_name` to `parent` (a host-order copy owned by the caller; its
// length grows in place when the directory does). With a stream, copies it
// from its first byte into a new file, detecting an XTcc trailer; without,
// makes an empty directory. When parent is the current directory the name
// is relative to it, otherwise it is stored as given (cut to 36).
bool create_entry(OpenImage& img, const std::string& new_name, DirEntry& parent, FILE* stream, uint32_t ql_date);

// Blanks the slot of `entry` (a converted copy from a lookup) in the
// directory held in img.found, then gives its groups back.
bool remove_entry(OpenImage& img, const DirEntry& entry);

}  // namespace vaultix
