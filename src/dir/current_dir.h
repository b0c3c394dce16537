// The current directory of an image: cd and pwd.
//
// The current directory is identified by its full name; the root has no
// name and cur_dir then holds a copy of root_dir.
#pragma once

#include <cstdint>
#include <string>

#include "image/open_image.h"

namespace vaultix {

inline constexpr int16_t CD_QUIET = 0x4000;

// The cd handler, also called by other commands to move the current
// directory. Only the first word counts; a trailing '_' is cut off in
// place. Returns 0, or -1 when a named directory was not found ("Not found
// %s" on standard error unless CD_QUIET).
int change_dir(OpenImage& img, int16_t flags, char** argv);

// change_dir with the one word `name` (an empty name selects the root).
int change_dir_to(OpenImage& img, int16_t flags, const std::string& name);

int pwd_command(OpenImage& img, int16_t flags, char** argv);

// For a command that works from the root on a name given relative to the
// current directory (wr, mkdir): go_to_root makes the name full and the
// root current; come_back returns to the directory the command started in.
struct FromRoot {
  std::string full;     // the full name
  std::string back_to;  // the starting directory's name; empty: the root
};
FromRoot go_to_root(OpenImage& img, const std::string& name);
void come_back(OpenImage& img, const FromRoot& from);

}  // namespace vaultix
