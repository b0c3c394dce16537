// Handlers of the file commands (listing, copy out and in, directory
// maintenance, image-to-image copy). Every handler has the shell's
// CommandHandler signature: the image, the row's flags and the argument
// words (null-terminated); 0 means success, anything else makes the shell
// add "Invalid argument(s)".
#pragma once

#include <cstdint>

#include "image/open_image.h"

namespace vaultix {

// import_file's mode bit: argv holds a stream, a QL name and a Unix date.
inline constexpr int16_t IMPORT_FROM_STREAM = static_cast<int16_t>(0x8000);

int ls_command(OpenImage& img, int16_t flags, char** argv);
int lslr_command(OpenImage& img, int16_t flags, char** argv);  // also dump

int cat_command(OpenImage& img, int16_t flags, char** argv);  // also cp
int import_file(OpenImage& img, int16_t flags, char** argv);  // wr

int make_dir(OpenImage& img, int16_t flags, char** argv);  // mkdir
int rm_command(OpenImage& img, int16_t flags, char** argv);
int rmdir_command(OpenImage& img, int16_t flags, char** argv);

int clone_command(OpenImage& img, int16_t flags, char** argv);

// Writes the file's data (bytes 64 to length-1 along its chain) to img.out,
// then an XTcc trailer for an executable written to a host file that does
// not already end in one.
void export_file(OpenImage& img, const DirEntry& entry);

}  // namespace vaultix
