// The command table: one row per command, in the order that decides which
// row a line matches and the order `help` lists.
#pragma once

#include <cstdint>
#include <span>

#include "commands/command_context.h"

namespace vaultix {

inline constexpr int16_t kCmdTextOutput = 1;  // a redirection file opens in text mode
inline constexpr int16_t kCmdNeedsImage = 2;  // refused while no image is open

// Runs a command: its context, the row's flags, the argument words (a
// null-terminated vector owned by the shell, valid during the call).
// 0 is success; kEndProgram ends the program (status 0) once the line
// is done; anything else makes the shell add "Invalid argument(s)".
using CommandHandler = int (*)(CommandContext& ctx, int16_t flags, char** argv);
inline constexpr int kEndProgram = -0x7FFF;

// The lock the shell takes on the open image for a command's whole run,
// after which it reads the header and the current directory's entry afresh.
enum class CommandLock : uint8_t {
  kNone,     // nothing of the open image is read, or the command locks what it opens
  kReads,    // shared: other readers go on, writers wait
  kChanges,  // exclusive; shared on an image open read-only, which it cannot change
};

// What a word of a command line names: the table's rows say it of each
// argument word, completion reads it, and the shell reads the rows' counts.
enum class WordKind : uint8_t {
  kNone,       // nothing completes here (a comment, an unknown command, a label)
  kCommand,    // the command word
  kQlAny,      // a file or directory of the open image
  kQlDir,      // a directory of the open image
  kQlNewDir,   // mkdir's word: a directory to make, in a directory offered
  kQlNewFile,  // wr's QL name: a file to make or replace, or a directory to make it in
  kHostPath,   // a host file or directory
  // clone's first word before a ';' is typed: a directory of the open
  // image, or the other image's host path when the word holds a '/' or no
  // directory fits
  kQlDirOrHost,
  // clone's words: one of them IMAGE;DIR (the first that holds a ';'), the
  // other a directory of the open image
  kCloneWord,
};

// A row's argument words: how many the command needs at least (with
// fewer it is not run and the shell says "Invalid argument(s)"), and what
// the first, the second and every further word names.
struct WordRules {
  uint8_t at_least = 0;
  WordKind first = WordKind::kNone;
  WordKind second = WordKind::kNone;
  WordKind rest = WordKind::kNone;

  WordKind kind_of(size_t index) const { return index == 0 ? first : index == 1 ? second : rest; }
};

struct CommandEntry {
  const char* name;
  CommandHandler handler;
  int16_t flags;  // handed to the handler as they are
  CommandLock lock;
  WordRules words;
};

std::span<const CommandEntry> command_table();

// The first row whose whole name begins `text`, or null.
const CommandEntry* match_command(const char* text);

}  // namespace vaultix
