// The handlers that need nothing from the image.
#pragma once

#include <cstdint>

#include "image/open_image.h"

namespace vaultix {

int quit_command(OpenImage& img, int16_t flags, char** argv);     // quit, exit
int version_command(OpenImage& img, int16_t flags, char** argv);  // to standard output, never redirected
int help_command(OpenImage& img, int16_t flags, char** argv);
int shell_command(OpenImage& img, int16_t flags, char** argv);

}  // namespace vaultix
