// The command handlers of vaultix, one group per file of this folder. Every
// handler has the command table's CommandHandler signature: the command's
// context, the row's flags and the argument words (null-terminated); 0
// means success, kEndProgram ends the program, anything else makes the
// shell add "Invalid argument(s)".
#pragma once

#include <cstdint>

#include "commands/command_context.h"

namespace vaultix {

// listing.cc
int ls_command(CommandContext& ctx, int16_t flags, char** argv);
int lslr_command(CommandContext& ctx, int16_t flags, char** argv);  // also dump

// file_transfer.cc
int cat_command(CommandContext& ctx, int16_t flags, char** argv);  // also cp
int wr_command(CommandContext& ctx, int16_t flags, char** argv);

// dir_maintenance.cc
int mkdir_command(CommandContext& ctx, int16_t flags, char** argv);
int rm_command(CommandContext& ctx, int16_t flags, char** argv);
int rmdir_command(CommandContext& ctx, int16_t flags, char** argv);

// dir_commands.cc
int cd_command(CommandContext& ctx, int16_t flags, char** argv);
int pwd_command(CommandContext& ctx, int16_t flags, char** argv);

// clone.cc
int clone_command(CommandContext& ctx, int16_t flags, char** argv);

// image_commands.cc
int open_command(CommandContext& ctx, int16_t flags, char** argv);
int close_command(CommandContext& ctx, int16_t flags, char** argv);
int sync_command(CommandContext& ctx, int16_t flags, char** argv);
int info_command(CommandContext& ctx, int16_t flags, char** argv);
int rw_command(CommandContext& ctx, int16_t flags, char** argv);
int ro_command(CommandContext& ctx, int16_t flags, char** argv);

// format_commands.cc
int format_command(CommandContext& ctx, int16_t flags, char** argv);
int init_command(CommandContext& ctx, int16_t flags, char** argv);

// session_commands.cc
int quit_command(CommandContext& ctx, int16_t flags, char** argv);     // quit, exit
int version_command(CommandContext& ctx, int16_t flags, char** argv);  // to standard output, never redirected
int help_command(CommandContext& ctx, int16_t flags, char** argv);
int shell_command(CommandContext& ctx, int16_t flags, char** argv);

// The image path of the start-up and of `open` without a word.
const char* default_image_path();

}  // namespace vaultix
