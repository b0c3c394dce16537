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
// %s" on standard error unless CD_QUIET) or a fault was recorded (silently).
int change_dir(OpenImage& img, int16_t flags, char** argv);

// change_dir with the one word `name` (an empty name selects the root).
int change_dir_to(OpenImage& img, int16_t flags, const std::string& name);

int pwd_command(OpenImage& img, int16_t flags, char** argv);

// Finds the current directory again in the image as it is now, by its full
// name (the same directory, by its first group, when there are several of
// that name): between two commands another program may have grown, moved
// or removed it. False when it is gone, or on a fault; the root is then
// current.
bool refresh_current_dir(OpenImage& img);

// refresh_current_dir for a command about to run: when the directory is
// gone, says so on standard error ("Directory %s no longer exists: back at
// the root"). False when the command must not run (gone, or a fault).
bool find_current_dir_again(OpenImage& img);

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
