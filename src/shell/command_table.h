// The command table: one row per command, in the order that decides which
// row a line matches and the order `help` lists.
#pragma once

#include <cstdint>
#include <span>

#include "image/open_image.h"

namespace vaultix {

inline constexpr int16_t CMD_TEXT_OUTPUT = 1;  // a redirection file opens in text mode
inline constexpr int16_t CMD_NEEDS_IMAGE = 2;  // refused while no image is open

// Runs a command: the image, the row's flags, the argument words (a
// null-terminated vector owned by the shell, valid during the call).
// 0 is success; anything else makes the shell add "Invalid argument(s)".
using CommandHandler = int (*)(OpenImage& img, int16_t flags, char** argv);

struct CommandEntry {
  const char* name;
  CommandHandler handler;
  int16_t flags;
};

std::span<const CommandEntry> command_table();

// The first row whose whole name begins `text`, or null.
const CommandEntry* match_command(const char* text);

}  // namespace vaultix
