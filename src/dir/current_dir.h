// The current directory of an image: moving it, and finding it again.
//
// The current directory is identified by its full name; the root has no
// name and cur_dir then holds a copy of root_dir.
#pragma once

#include <cstdint>
#include <string>

#include "image/open_image.h"

namespace vaultix {

// Moves the current directory as cd's word says: the root for an empty
// word, "/" or "_"; the parent for ".."; itself for "."; otherwise the
// directory of that name (a trailing '_' dropped) below the current one.
// ok; kNotFound with the name looked for (its '_' dropped), the current
// directory unchanged; or the fault (in img.status).
Status change_dir(OpenImage& img, std::string word);

// Finds the current directory again in the image as it is now, by its full
// name (the same directory, by its first group, when there are several of
// that name): between two commands another program may have grown, moved
// or removed it. False when it is gone, or on a fault; the root is then
// current.
bool refresh_current_dir(OpenImage& img);

// For a command that works from the root on a name given relative to the
// current directory (wr, mkdir): go_to_root makes the name full and the
// root current; come_back returns to the directory the command started in.
struct FromRoot {
  std::string full;     // the full name
  std::string back_to;  // the starting directory's name; empty: the root
};
FromRoot go_to_root(OpenImage& img, const std::string& name);
// As change_dir: kNotFound when the starting directory is gone.
Status come_back(OpenImage& img, const FromRoot& from);

}  // namespace vaultix
