/*
 * Prints the answer to --help in one pass: the usage text, the option rows, the environment rows
 * and a closing pointer to the manual. The platform is settled at compile time, so both branches
 * of the #ifdef must define kEnvironment and kManual, which the printing code uses without a
 * condition. The rows are plain text with no tie to parse_options: an option added there needs its
 * row and usage line changed here by hand.
 */
#include "shell/program_help.h"

#include <span>

namespace vaultix {

namespace {

// Holds bare pointers to string literals, which live as long as the program, so the tables can be
// constexpr and nothing is freed.
struct HelpRow {
  const char* words;    // the option or variable as typed
  const char* meaning;  // one line
};

// One row per option, in the order of the manual's OPTIONS.
constexpr HelpRow kOptions[] = {
    {"-w", "open the image for writing (default: read-only)"},
    {"-W", "as -w, and let format overwrite an existing file"},
    {"-c COMMAND", "run this one command instead of reading standard input"},
    {"-e", "exit 1 at the first command that fails (2: no image opened)"},
    {"-S", "every change on the disk before its response ends"},
    {"--help", "show this help and exit (first word only)"},
    {"--version", "show the version and exit (first word only)"},
};

#ifdef _WIN32
// The console keeps the history, commands run through cmd.exe, and
// temporary files go where Windows keeps them.
constexpr HelpRow kEnvironment[] = {
    {"QXL_FILE", "the image when none is given (else C:\\QXL.WIN)"},
    {"COMSPEC", "run by the shell command when given no words"},
    {"TMP, TEMP", "where output waits until a pipe's command is given it"},
};
// Ends the closing sentence after a semicolon, hence no capital and no full stop.
constexpr const char* kManual = "the vaultix manual describes them all";
#else
constexpr HelpRow kEnvironment[] = {
    {"QXL_FILE", "the image when none is given (else /dos/QXL.WIN)"},
    {"VAULTIX_HISTORY", "history file at a terminal (~/.vaultix_history; empty: none)"},
    {"SHELL", "run by the shell command when given no words"},
    {"TMPDIR", "where output waits that a pipe's command has not read yet"},
};
constexpr const char* kManual = "man vaultix describes them all";
#endif

// The span carries the row count, so tables of different lengths share this code. Words are padded
// to 16 columns: VAULTIX_HISTORY, at 15, still lines up, while a longer entry would not be cut but
// would push its meaning to the right.
void print_rows(FILE* stream, const char* heading, std::span<const HelpRow> rows) {
  std::fprintf(stream, "\n%s\n", heading);
  for (const HelpRow& row : rows) std::fprintf(stream, "  %-16s %s\n", row.words, row.meaning);
}

}  // namespace

void print_program_help(FILE* stream) {
  std::fputs(
      "Usage: vaultix [-w | -W] [-e] [-S] [-c COMMAND] [IMAGE [SIZE_MB LABEL...]]\n"
      "       vaultix --help | --version\n"
      "\n"
      "Opens the QXL.WIN image IMAGE and runs commands on it, one per line from\n"
      "standard input, or the one given with -c. With SIZE_MB and a LABEL after\n"
      "IMAGE, a new image of that size is formatted first (an existing file only\n"
      "with -W). Options come before IMAGE. Without -S, the image is synced\n"
      "when it is closed; the sync command syncs it at any point.\n",
      stream);
  print_rows(stream, "Options:", kOptions);
  print_rows(stream, "Environment:", kEnvironment);
  std::fprintf(stream, "\nType help in vaultix for its commands; %s.\n", kManual);
}

}  // namespace vaultix
