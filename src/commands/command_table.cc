#include "commands/command_table.h"

#include <array>
#include <cstring>

#include "commands/handlers.h"

namespace vaultix {

namespace {

constexpr int16_t kNone = 0;
constexpr int16_t kText = kCmdTextOutput | kCmdNeedsImage;
constexpr int16_t kImage = kCmdNeedsImage;

constexpr CommandLock kFree = CommandLock::kNone;
constexpr CommandLock kReads = CommandLock::kReads;
constexpr CommandLock kChanges = CommandLock::kChanges;

constexpr WordKind kQlAny = WordKind::kQlAny;
constexpr WordKind kQlDir = WordKind::kQlDir;
constexpr WordKind kQlNewDir = WordKind::kQlNewDir;
constexpr WordKind kQlNewFile = WordKind::kQlNewFile;
constexpr WordKind kHost = WordKind::kHostPath;
constexpr WordKind kClone = WordKind::kCloneWord;

// `lslr` stands before `ls` and `rmdir` before `rm` so that the longer
// names reach their own rows. The last column is the argument words: how
// many the command needs at least, and what each names. clone reads the open image unless it copies
// into it, and locks both images itself; format locks the image it makes;
// open, RO and RW lock the image they open while they read it; sync only
// asks the host to put what is written on the disk.
constexpr std::array<CommandEntry, 25> kCommands = {{
    {"cd", cd_command, kImage, kReads, {0, kQlDir}},
    {"lslr", lslr_command, kText, kReads, {}},
    {"ls", ls_command, kText, kReads, {}},
    {"dump", lslr_command, kImage, kReads, {}},
    {"pwd", pwd_command, kText, kReads, {}},
    {"cat", cat_command, kImage, kReads, {1, kQlAny}},
    {"cp", cat_command, kImage, kReads, {1, kQlAny}},
    {"info", info_command, kText, kReads, {}},
    {"quit", quit_command, kNone, kFree, {}},
    {"exit", quit_command, kNone, kFree, {}},
    {"init", init_command, kImage, kChanges, {}},
    {"wr", wr_command, kImage, kChanges, {1, kHost, kQlNewFile}},
    {"rmdir", rmdir_command, kImage, kChanges, {1, kQlDir}},
    {"rm", rm_command, kImage, kChanges, {1, kQlAny}},
    {"mkdir", mkdir_command, kImage, kChanges, {1, kQlNewDir}},
    {"version", version_command, kNone, kFree, {}},
    {"help", help_command, kNone, kFree, {}},
    {"open", open_command, kNone, kFree, {0, kHost}},
    {"close", close_command, kImage, kFree, {}},
    {"sync", sync_command, kImage, kFree, {}},
    {"format", format_command, kNone, kFree, {0, kHost}},
    {"shell", shell_command, kNone, kFree, {0, kHost, kHost, kHost}},
    {"clone", clone_command, kImage, kReads, {2, kClone, kClone, kClone}},
    {"RO", ro_command, kImage, kFree, {}},
    {"RW", rw_command, kImage, kFree, {}},
}};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* match_command(const char* text) {
  for (const CommandEntry& row : kCommands)
    if (std::strncmp(text, row.name, std::strlen(row.name)) == 0) return &row;
  return nullptr;
}

}  // namespace vaultix
