#include "shell/shell.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "commands/handlers.h"
#include "image/command_line.h"
#include "image/standard_streams.h"
#include "shell/fault_report.h"
#include "shell/pipe_output.h"
#include "shell/program_help.h"
#include "shell/line_input.h"
#include "shell/redirection.h"

namespace vaultix {

namespace {

// What vaultix says when the image cannot be opened, byte for byte as it
// always has (scripts match it); --help has its own text (program_help.h).
const char* const kUsage[] = {
    "Usage: vaultix [-W] [-w] [-h] [QXL_FILE] [params]",
    "If QXL_FILE is not defined on the command line, then the environment",
    "variable is named QXL_FILE is used",
    "",
    "vaultix defaults to a readonly QXL.WIN file to protect your data,",
    "if you're feeling brave, you can run vaultix is read-write mode",
    "by giving the '-w' option.",
    "",
    "\tvaultix -w /cdrom/qxl.win",
    "",
    "vaultix can attempt to format and use a new QXL.WIN file by giving",
    "more than three parameters:",
    "\tvaultix -w file_name size_in_MB Label0 ... LabelN ",
    "",
    "for example:",
    "",
    "\tvaultix -w /tmp/qxl.win 8 QXL Disk Label",
    "",
    "Would create an 8Mb QXL file (/tmp/qxl.win) with a disk label",
    "\"QXL Disk Label\".",
    "",
    "In order to format an existing QXL file (or partition), then you must",
    "give a -W option. This is to protect people from accidentally",
    "formatting an existing file/partition.",
    "",
    "\tvaultix -W /tmp/oldqxl.win 8 QXL Disk Label",
    "",
    "Good Luck!",
};

void print_usage(FILE* stream) {
  for (const char* line : kUsage) std::fprintf(stream, "%s\n", line);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Options {
  bool read_write = false;
  bool force_format = false;
  bool have_command = false;
  bool strict = false;  // -e: stop at the first command that fails
  bool durable = false;  // -S: every change on the disk before its response ends
  std::string command_text;
  char** words = nullptr;  // what follows the options, null-terminated
  int word_count = 0;
};

Options parse_options(int argc, char** argv) {
  Options o;
  int opt;
  // '+': POSIX rules, parsing stops at the first word that is not an option.
  while ((opt = next_option(argc, argv, "+wWeSc:", nullptr)) != -1) {
    if (opt == 'w') o.read_write = true;
    if (opt == 'S') o.durable = true;
    if (opt == 'W') o.read_write = o.force_format = true;
    if (opt == 'e') o.strict = true;
    if (opt == 'c') {
      o.have_command = true;
      o.command_text = optarg;
    }
  }
  o.words = argv + optind;
  o.word_count = argc - optind;
  return o;
}

std::optional<int> run_one_line(CommandContext& ctx, const std::string& text) {
  char line[kLineBufferBytes];
  if (text.size() >= sizeof line) {
    // Cutting it could run a different command (rm of a shorter name).
    say_failure(ctx, "Command too long (%zu characters, at most %zu)\n", text.size(), sizeof line - 1);
  } else {
    std::memcpy(line, text.c_str(), text.size() + 1);
    if (std::optional<int> ending = run_command_line(ctx, line)) return ending;
  }
  send_end_of_message();
  return std::nullopt;
}

// Exactly "--help" or "--version" as the first word; any other word,
// "--help" further on included, goes to getopt as it always has.
// --help or --version as the first word: the answer, and the exit status
// (1 when the answer could not be written). Nothing for any other start.
std::optional<int> answer_long_option(int argc, char** argv, CommandContext& ctx) {
  if (argc < 2) return std::nullopt;
  if (std::strcmp(argv[1], "--help") == 0) {
    print_program_help(stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    version_command(ctx, 0, nullptr);
  } else {
    return std::nullopt;
  }
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  say_host_error("standard output", errno);
  return 1;
}

// The exit status of a program that a line or the start-up ended: quit's
// 0, or a fault's, which under -e says that the command met it failed.
int ending_status(const OpenImage& img, int status, bool strict) {
  return strict && !img.status.ok() && status == 0 ? 1 : status;
}

// The command's output is closed without a word: the fault's message is
// the one the user must see.
void drop_output(CommandContext& ctx) {
  FILE* out = ctx.out;
  ctx.out = nullptr;
  ctx.out_errno = 0;
  if (out != nullptr && out != stdout) {
    if (ctx.out_kind == OutKind::kPipe)
      close_pipe_output(out);
    else
      std::fclose(out);
  }
  ctx.out_kind = OutKind::kStdout;
}

// Closes the shell's image at the end of the program, which syncs it: a
// finished session is on the disk. A sync that fails is a fault of its own,
// said and ended with as any other.
int close_at_end(OpenImage& img, int status, bool strict) {
  if (!is_open(img)) return status;
  bool was_ok = img.status.ok();
  close_image(img);
  if (!was_ok || img.status.ok()) return status;
  int ending = ending_status(img, report_fault(img.status), strict);
  return status != 0 ? status : ending;
}

int end_at_fault(CommandContext& ctx) {
  int status = report_fault(ctx.img.status);
  if (is_open(ctx.img)) end_operation(ctx.img);
  drop_output(ctx);
  return status;
}

// Takes the row's lock and reads afresh what the record keeps between
// commands. False when the command must not run: a fault (in img.status),
// or a current directory that another program has removed.
bool begin_line(CommandContext& ctx, const CommandEntry& row) {
  OpenImage& img = ctx.img;
  if (row.lock == CommandLock::kNone || !is_open(img)) return true;
  bool exclusive = row.lock == CommandLock::kChanges && is_writable(img);
  return lock_image(img, exclusive ? LockMode::kExclusive : LockMode::kShared) && find_current_dir_again(ctx);
}

char* read_plain_line(OpenImage&, const char* prompt, char (&buf)[kLineBufferBytes]) {
  return read_command_line(prompt, buf);
}

// Whether the line has the words its row needs (the null ends `words`).
bool has_words(const CommandEntry& row, const std::vector<char*>& words) {
  return words.size() > row.words.at_least;
}


// -c's one command, or the loop over the input: the exit status.
int run_session(CommandContext& ctx, const Options& o, LineReader terminal_reader) {
  OpenImage& img = ctx.img;
  if (o.have_command) {
    if (std::optional<int> ending = run_one_line(ctx, o.command_text))
      return ending_status(img, *ending, o.strict);
    return o.strict && ctx.failed ? 1 : 0;
  }
  LineReader read_line = terminal_reader != nullptr && at_terminal() ? terminal_reader : read_plain_line;
  char line[kLineBufferBytes];
  while (read_line(img, "> ", line) != nullptr) {
    if (std::optional<int> ending = run_command_line(ctx, line)) return ending_status(img, *ending, o.strict);
    send_end_of_message();
    if (o.strict && ctx.failed) return 1;
  }
  if (is_terminal_stream(1)) std::fputs("quit\n", stdout);
  return 0;
}

}  // namespace

std::vector<char*> split_args(CommandContext& ctx, char* text, int16_t row_flags) {
  ctx.out = nullptr;
  apply_redirection(ctx, text, row_flags);
  if (ctx.out == nullptr) {
    ctx.out = stdout;
    ctx.out_kind = OutKind::kStdout;
  }
  std::vector<char*> words;
  char* p = text;
  while (true) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') break;
    words.push_back(p);
    while (*p != '\0' && !is_blank(*p)) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  words.push_back(nullptr);
  return words;
}

std::optional<int> run_command_line(CommandContext& ctx, char* line) {
  OpenImage& img = ctx.img;
  ctx.failed = false;
  if (char* hash = std::strchr(line, '#')) *hash = '\0';
  char* start = line;
  while (is_blank(*start)) ++start;
  const CommandEntry* row = match_command(start);
  if (row == nullptr) {
    if (line[0] != '\0') std::printf("Invalid command %s\n", line);
    if (*start != '\0') note_failure(ctx);  // blanks only: nothing was asked
    return std::nullopt;
  }
  size_t len = std::strlen(start);
  while (len > 0 && static_cast<unsigned char>(start[len - 1]) <= 32) start[--len] = '\0';
  char* args = start + std::strlen(row->name);
  while (static_cast<unsigned char>(*args) > 32) ++args;
  while (is_blank(*args)) ++args;

  if ((row->flags & kCmdNeedsImage) && !is_open(img)) {
    say_failure(ctx, "That requires an open QXL_FILE\n");
    return std::nullopt;
  }
  std::vector<char*> words = split_args(ctx, args, row->flags);
  int result = 0;
  if (begin_line(ctx, *row)) result = has_words(*row, words) ? row->handler(ctx, row->flags, words.data()) : 1;
  if (!img.status.ok()) return end_at_fault(ctx);
  if (result != 0 && result != kEndProgram) say_failure(ctx, "Invalid argument(s)\n");
  // The lock goes before the output is closed: a pipe's command may be
  // waiting for this image.
  if (is_open(img)) end_operation(img);
  close_output(ctx);
  if (!img.status.ok()) return end_at_fault(ctx);
  if (result == kEndProgram) return 0;
  return std::nullopt;
}

int run_program(int argc, char** argv, LineReader terminal_reader) {
#ifdef __GLIBC__
  // Commands allocate and free directory buffers by the thousand; keeping
  // freed memory spares the page faults of getting it back each time.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
  static OpenImage img;  // the shell's record, for the whole run
  static CommandContext ctx(img);
  ctx.read_line = read_command_line;
  if (std::optional<int> answered = answer_long_option(argc, argv, ctx)) return *answered;
#ifndef _WIN32  // Windows has neither signal: a write to a pipe without a reader fails as any other
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit gives an error, not death
#endif

  Options o = parse_options(argc, argv);
  std::string path = o.word_count > 0 ? o.words[0] : default_image_path();
  img.open_flags = o.read_write ? O_RDWR : O_RDONLY;
  img.durable = o.durable;
  ctx.force_format = o.force_format;
  img.lock_notice = say_waiting;
  if (o.word_count > 2) {
    format_command(ctx, 0, o.words);
    if (!img.status.ok()) return ending_status(img, report_fault(img.status), o.strict);
    if (o.strict && ctx.failed) return 1;  // no image made: nothing more runs
  }

  if (open_image(img, path) == -1) {
    if (!img.status.ok()) return ending_status(img, report_fault(img.status), o.strict);
    print_usage(stderr);
    return o.strict ? 2 : 0;
  }
  return close_at_end(img, run_session(ctx, o, terminal_reader), o.strict);
}

}  // namespace vaultix
