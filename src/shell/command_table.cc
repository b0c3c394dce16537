/*
 * Finds the handler and flags for a command line by scanning one constant table from the top,
 * where the first row that fits wins.
 */
#include "shell/command_table.h"

#include <array>
#include <cstring>

#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "image/format.h"
#include "image/image_commands.h"
#include "shell/builtins.h"

namespace vaultix {

namespace {

constexpr int16_t kNone = 0;
// Bits 1 and 2 together, 3. The flags can tell apart rows that share a handler: lslr_command gets
// 3 for `lslr` but 2 for `dump`.
constexpr int16_t kText = CMD_TEXT_OUTPUT | CMD_NEEDS_IMAGE;
constexpr int16_t kImage = CMD_NEEDS_IMAGE;

// `lslr` stands before `ls` and `rmdir` before `rm` so that the longer
// names reach their own rows.
constexpr std::array<CommandEntry, 24> kCommands = {{
    {"cd", change_dir, kImage},
    {"lslr", lslr_command, kText},
    {"ls", ls_command, kText},
    {"dump", lslr_command, kImage},
    {"pwd", pwd_command, kText},
    {"cat", cat_command, kImage},
    {"cp", cat_command, kImage},
    {"info", info_command, kText},
    {"quit", quit_command, kNone},
    {"exit", quit_command, kNone},
    {"init", init_command, kImage},
    {"wr", import_file, kImage},
    {"rmdir", rmdir_command, kImage},
    {"rm", rm_command, kImage},
    {"mkdir", make_dir, kImage},
    {"version", version_command, kNone},
    {"help", help_command, kNone},
    {"open", open_command, kNone},
    {"close", close_command, kImage},
    {"format", format_command, kNone},
    {"shell", shell_command, kNone},
    {"clone", clone_command, kImage},
    {"RO", ro_command, kImage},
    {"RW", rw_command, kImage},
}};

}  // namespace

// The span views static storage, so it and the row pointers from match_command stay valid for the
// program's life.
std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* match_command(const char* text) {
  // Only the name's own length is compared, case-sensitively: "ls x" and "lsx" both give `ls`,
  // while "l" fails at its terminator.
  for (const CommandEntry& row : kCommands)
    if (std::strncmp(text, row.name, std::strlen(row.name)) == 0) return &row;
  return nullptr;
}

}  // namespace vaultix
