// Commands that act on the open-image record as a whole: open, close, info,
// and the access switches RW and RO.
#pragma once

#include <cstdint>

#include "image/open_image.h"

namespace vaultix {

// The image path of the start-up and of `open` without a word.
const char* default_image_path();

int open_command(OpenImage& img, int16_t flags, char** argv);
int close_command(OpenImage& img, int16_t flags, char** argv);
int info_command(OpenImage& img, int16_t flags, char** argv);
int rw_command(OpenImage& img, int16_t flags, char** argv);
int ro_command(OpenImage& img, int16_t flags, char** argv);

}  // namespace vaultix
