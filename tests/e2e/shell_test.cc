// The command shell driven through pipes: markers, dispatch by prefix,
// refusals without an image, long lines, options, and the built-in
// commands that need no image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/posix_only.h"

namespace vaultix::test::core {
namespace {

// Written to standard error when no image can be opened. The tests compare it whole, so its
// wording, tabs and the blank after "LabelN" must match the program byte for byte.
const std::string kUsage =
    "Usage: vaultix [-W] [-w] [-h] [QXL_FILE] [params]\n"
    "If QXL_FILE is not defined on the command line, then the environment\n"
    "variable is named QXL_FILE is used\n"
    "\n"
    "vaultix defaults to a readonly QXL.WIN file to protect your data,\n"
    "if you're feeling brave, you can run vaultix is read-write mode\n"
    "by giving the '-w' option.\n"
    "\n"
    "\tvaultix -w /cdrom/qxl.win\n"
    "\n"
    "vaultix can attempt to format and use a new QXL.WIN file by giving\n"
    "more than three parameters:\n"
    "\tvaultix -w file_name size_in_MB Label0 ... LabelN \n"
    "\n"
    "for example:\n"
    "\n"
    "\tvaultix -w /tmp/qxl.win 8 QXL Disk Label\n"
    "\n"
    "Would create an 8Mb QXL file (/tmp/qxl.win) with a disk label\n"
    "\"QXL Disk Label\".\n"
    "\n"
    "In order to format an existing QXL file (or partition), then you must\n"
    "give a -W option. This is to protect people from accidentally\n"
    "formatting an existing file/partition.\n"
    "\n"
    "\tvaultix -W /tmp/oldqxl.win 8 QXL Disk Label\n"
    "\n"
    "Good Luck!\n";

// The version line names the host the program was built for.
const std::string kVersion =
    kPosixHost ? "vaultix 1.14, Sep 30 2000 for Linux\n" : "vaultix 1.14, Sep 30 2000 for Windows\n";

// --help's own text: every option getopt takes, the environment, the manual.
const std::string kProgramHelp =
    "Usage: vaultix [-w | -W] [-e] [-S] [-c COMMAND] [IMAGE [SIZE_MB LABEL...]]\n"
    "       vaultix --help | --version\n"
    "\n"
    "Opens the QXL.WIN image IMAGE and runs commands on it, one per line from\n"
    "standard input, or the one given with -c. With SIZE_MB and a LABEL after\n"
    "IMAGE, a new image of that size is formatted first (an existing file only\n"
    "with -W). Options come before IMAGE. Without -S, the image is synced\n"
    "when it is closed; the sync command syncs it at any point.\n"
    "\n"
    "Options:\n"
    "  -w               open the image for writing (default: read-only)\n"
    "  -W               as -w, and let format overwrite an existing file\n"
    "  -c COMMAND       run this one command instead of reading standard input\n"
    "  -e               exit 1 at the first command that fails (2: no image opened)\n"
    "  -S               every change on the disk before its response ends\n"
    "  --help           show this help and exit (first word only)\n"
    "  --version        show the version and exit (first word only)\n"
    "\n"
    "Environment:\n"
#ifdef _WIN32
    // The host's own: its default image, its shell and temporary folder, no
    // history file (the console keeps its own) and no man.
    "  QXL_FILE         the image when none is given (else C:\\QXL.WIN)\n"
    "  COMSPEC          run by the shell command when given no words\n"
    "  TMP, TEMP        where output waits until a pipe's command is given it\n"
    "\n"
    "Type help in vaultix for its commands; the vaultix manual describes them all.\n";
#else
    "  QXL_FILE         the image when none is given (else /dos/QXL.WIN)\n"
    "  VAULTIX_HISTORY  history file at a terminal (~/.vaultix_history; empty: none)\n"
    "  SHELL            run by the shell command when given no words\n"
    "  TMPDIR           where output waits that a pipe's command has not read yet\n"
    "\n"
    "Type help in vaultix for its commands; man vaultix describes them all.\n";
#endif

// The names stand in the order `help` prints them and are compared as one string, so a command
// added to the program's table needs its line here at the same place.
const std::string kHelp =
    "Commands in vaultix 1.14\n\n"
    "\tcd\n\tlslr\n\tls\n\tdump\n\tpwd\n\tcat\n\tcp\n\tinfo\n\tquit\n\texit\n\tinit\n\twr\n"
    "\trmdir\n\trm\n\tmkdir\n\tversion\n\thelp\n\topen\n\tclose\n\tsync\n\tformat\n\tshell\n\tclone\n\tRO\n\tRW\n"
    "\nRead the fine manual for more information\n";

// Goes to standard error, so the refused command's response on standard output is just its marker.
const std::string kNeedsImage = "That requires an open QXL_FILE\n";
// A failed `cd` writes this as a second line, after the one that names what was not found.
const std::string kInvalid = "Invalid argument(s)\n";

using ShellTest = ImageCase;

// The strings given to with_eom pair off with the input lines: eleven lines, eleven responses. A
// missing or extra marker would shift all that follow it.
TEST_F(ShellTest, MarkerFollowsEveryLineAndNoPromptIsWritten) {
  RunResult r = session(image,
                        "\n"
                        "# only a comment\n"
                        "pwd # where am I\n"
                        "LS\n"
                        "   \n"
                        "   # note\n"
                        "\t\n"
                        "cd nowhere\n"
                        "ls x\n"
                        "close\n"
                        "pwd\n");
  // A comment is cut off before the line is matched, so "   # note" leaves three blanks and gets
  // the same answer as the line of three blanks. Blanks alone are a command that does not exist,
  // while an empty line, or one that is all comment, is accepted in silence.
  EXPECT_EQ(r.out, with_eom({"", "", "/\n", "Invalid command LS\n", "Invalid command    \n", "Invalid command    \n",
                             "Invalid command \t\n", "", "", "", ""}));
  // Standard error carries no markers, so only the order ties a message to its command: `cd`, `ls
  // x`, then the `pwd` after `close`. The `close` itself is silent.
  EXPECT_EQ(r.err,
            "Not found nowhere\n" + kInvalid + "ls[lr] takes no parameters (currently), cd first\n" + kNeedsImage);
  // Failed commands leave the status at 0 because -e is not given.
  EXPECT_EQ(r.status, 0);
}

// The longer name has to win: "lslrx" also begins with "ls", yet must give the recursive listing.
TEST_F(ShellTest, CommandsMatchByPrefixOfTheLine) {
  // The listing shows sub with size 64 because it holds one entry, deep, which is empty and shows
  // 0.
  prepare("mkdir sub\ncd sub\nmkdir deep\n");
  std::string ls = dir_line("sub", 64);
  std::string lslr = ls + dir_line("sub_deep", 0);
  // Each `pwd` shows where the `cd` before it led. "cdrom" is `cd` without a word and returns to
  // the root, so the next `pwd` prints "/". Tabs separate words as blanks do, and the carriage
  // return before the newline must not become part of the name "sub".
  RunResult r = session(image,
                        "lsfoo\n"
                        "lslrx\n"
                        "cd sub\n"
                        "pwdx\n"
                        "cdrom\n"
                        "  pwd\n"
                        "\tcd\tsub\r\n"
                        "pwd\n"
                        "cd\n"
                        "ls>out\n"
                        "ls >out2\n",
                        true, {.cwd = dir.path()});
  EXPECT_EQ(r.out, with_eom({ls, lslr, "", "sub\n", "", "/\n", "", "sub\n", "", ls, ""}));
  EXPECT_EQ(r.err, "");
  // ">out" belongs to the ignored command word; ">out2" is a redirection.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  EXPECT_EQ(text_of(read_file(dir.file("out2"))), ls);
}

// The first `close` succeeds; the refused commands follow, then those that work without an image,
// and last an `open` that makes `pwd` work again.
TEST_F(ShellTest, CommandsNeedingAnImageAreRefusedAfterClose) {
  std::vector<uint8_t> before = read_file(image);
  std::string host = host_file("h", "host data");
  // Three rows carry a '>' to show that the refusal comes before the target is opened: out1, out2
  // and out3 must not appear. The `close` in this list is the second one, with nothing left to
  // close.
  const std::vector<std::string> refused = {
      "ls > out1",  "lslr",    "dump", "cd sub",  "pwd > out2", "cat x > out3", "cp x", "info", "init L",
      "wr " + host, "rmdir d", "rm x", "mkdir d", "close",      "clone a b",    "RO",   "RW"};
  std::string input = "close\n";
  for (const auto& line : refused) input += line + "\n";
  // `open` fails while an image is open, so its silent success here also shows that `format`
  // leaves the new image closed.
  input += "help > help.txt\nversion\nshell echo hi\nformat new.win 1 New\nopen " + image + "\npwd\n";
  RunResult r = session(image, input, true, {.cwd = dir.path()});

  // One empty response for the `close` that succeeds and one for each refused line: 1 + 17 = 18.
  std::vector<std::string> responses(1 + refused.size(), "");
  // cmd.exe, Windows' shell, ends echo's line with CR LF.
  const std::string hi = kPosixHost ? "hi\n" : "hi\r\n";
  responses.insert(responses.end(), {"", kVersion, hi, format_progress(9, 2048), "", "/\n"});
  EXPECT_EQ(r.out, with_eom(responses));
  std::string err;
  // There are 17 messages, one fewer than the empty responses, as the first `close` reports
  // nothing.
  for (size_t i = 0; i < refused.size(); ++i) err += kNeedsImage;
  EXPECT_EQ(r.err, err);
  for (const char* name : {"out1", "out2", "out3"}) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
  EXPECT_EQ(text_of(read_file(dir.file("help.txt"))), kHelp);
  // The refused `wr`, `rm`, `init` and the rest must not have reached the closed image's file.
  EXPECT_EQ(read_file(image), before);
  expect_consistent(dir.file("new.win"));
}

TEST_F(ShellTest, LongLineIsReadAsTwoLines) {
  // 3 + 252 = 255 characters fill the first piece exactly, so the second begins at the first X.
  // With a limit of 254 the second piece would start with a blank; with 256 it would have only 44
  // X's.
  std::string line = "pwd" + std::string(252, ' ') + std::string(45, 'X');
  ASSERT_EQ(line.size(), 300u);
  RunResult r = session(image, line + "\n");
  // One input line gives two responses, each with its marker. A script that sends a longer line
  // would lose step with the answers from there on.
  EXPECT_EQ(r.out, with_eom({"/\n", "Invalid command " + std::string(45, 'X') + "\n"}));
  EXPECT_EQ(r.err, "");
}

// The image is named as a word, with -c, with -w and through QXL_FILE; all four end in the same
// way, with no command run and so no marker.
TEST(ShellStart, MissingImageGivesUsage) {
  TempDir dir;
  std::string missing = dir.file("missing.win");
  const std::vector<RunOptions> runs = {
      {.args = {missing}, .input = "pwd\n"},
      {.args = {"-c", "pwd", missing}},
      {.args = {"-w", missing}, .input = "pwd\n"},
      {.args = {}, .input = "pwd\n", .env = {"QXL_FILE=" + missing}},
  };
  for (const RunOptions& o : runs) {
    RunResult r = run_vaultix(o);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
    // Without -e even a start with no image ends with 0, so a caller can tell only from standard
    // error.
    EXPECT_EQ(r.status, 0);
  }
  // One of the runs had -w: opening for writing must not create the file.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The words after the first are not acted on: the image path that does not exist brings no usage
// text, and neither the `pwd` on standard input nor the one after -c leaves a marker.
TEST(ShellStart, HelpAndVersionAsTheFirstWordAnswerAndEnd) {
  RunResult help = run_vaultix({.args = {"--help", "-w", "/nonexistent/x.win"}, .input = "pwd\n"});
  EXPECT_EQ(help.out, kProgramHelp);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);

  RunResult version = run_vaultix({.args = {"--version", "-c", "pwd"}});
  EXPECT_EQ(version.out, kVersion);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);
}

// An answer that could not be written is no success (as with a full disk or
// a closed pipe behind `vaultix --help > file`).
TEST(ShellStart, HelpAndVersionThatCannotBeWrittenFail) {
  VAULTIX_POSIX_ONLY("/dev/full");
  for (const char* word : {"--help", "--version"}) {
    // /dev/full opens normally but fails each write for lack of space. The program therefore has
    // to check the result of its own output before it picks an exit status.
    RunResult r = run_vaultix({.args = {word}, .shell_prefix = "exec >/dev/full;"});
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "standard output: No space left on device\n") << word;
    EXPECT_EQ(r.status, 1) << word;
  }
}

// Behind another option these words get no special treatment: getopt complains about them and the
// -c command still runs on the image.
TEST_F(ShellTest, LongOptionsAfterTheFirstWordFollowGetopt) {
  for (const char* word : {"--help", "--version"}) {
    RunResult r = run_vaultix({.args = {"-c", "pwd", word, image}});
    EXPECT_EQ(r.out, with_eom({"/\n"})) << word;  // getopt's reports, then the command
    // getopt's wording belongs to the C library, so the test asks only for some report, and that
    // it is not the usage text of a failed start.
    EXPECT_NE(r.err, "") << word;
    EXPECT_EQ(r.err.find("Usage"), std::string::npos) << word;
    EXPECT_EQ(r.status, 0) << word;
  }
  // As the image word, "--help" is a path like any other.
  RunResult r = run_vaultix({.args = {"--", "--help"}, .cwd = dir.path()});
  // The "--" ends the options, so "--help" is looked up as a file in the case's folder. None is
  // there, and the start fails like that of any missing image.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUsage);
}

TEST_F(ShellTest, UnknownOptionIsReportedAndParsingGoesOn) {
  RunResult r = run_vaultix({.args = {"-h", "-c", "pwd", image}});
  EXPECT_EQ(r.out, with_eom({"/\n"}));
  // Only the letter and the closing newline are checked, as the rest of the message differs
  // between C libraries.
  EXPECT_NE(r.err.find('h'), std::string::npos) << r.err;
  // Calling back() on an empty string is undefined, so the test must stop here if nothing was
  // reported.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.err.find("Usage"), std::string::npos);
  EXPECT_EQ(r.status, 0);

  // A -c without its text changes nothing: standard input is read.
  r = run_vaultix({.args = {"-c"}, .input = "pwd\n", .env = {"QXL_FILE=" + image}});
  // The image comes from QXL_FILE because no word is left on the command line to name it.
  EXPECT_EQ(r.out, with_eom({"/\n"}));
  EXPECT_NE(r.err.find('c'), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0);
}

// Parsing must stop at the path. glibc's getopt by default also picks up options that follow other
// words; the "-w" would then open the image for writing and `init` would change it.
TEST_F(ShellTest, OptionAfterThePathIsAWord) {
  std::vector<uint8_t> before = read_file(image);
  for (const auto& args : std::vector<std::vector<std::string>>{{image, "-w"}, {"--", image}}) {
    RunResult r = run_vaultix({.args = args, .input = "init\n"});
    EXPECT_EQ(r.out, with_eom({""}));
    // The refusal proves the read-only mode. The lone word after the path does not start a format
    // either.
    EXPECT_EQ(r.err, "read only filesystem\n");
  }
  EXPECT_EQ(read_file(image), before);
}

// Standard input holds three commands whose responses would show up in the output if it were read.
TEST_F(ShellTest, DashCRunsOneCommandWithoutReadingInput) {
  struct Case {
    std::vector<std::string> options;
    std::string out, err;
  };
  // With two -c options the last one counts, so `version` prints nothing. An empty text behaves
  // like an empty line and still gets its marker, while `quit` ends before one. The long row is 3
  // + 253 = 256 characters, one more than fits.
  const std::vector<Case> cases = {
      {{"-c", "pwd"}, with_eom({"/\n"}), ""},
      {{"-c", "version", "-c", "pwd"}, with_eom({"/\n"}), ""},
      {{"-c", "LS"}, with_eom({"Invalid command LS\n"}), ""},
      {{"-c", ""}, with_eom({""}), ""},
      {{"-c", "cd nowhere"}, with_eom({""}), "Not found nowhere\n" + kInvalid},
      {{"-c", "quit"}, "", ""},
      // This build refuses a text that does not fit a command line rather
      // than run a cut one.
      {{"-c", "pwd" + std::string(253, ' ')}, with_eom({""}), "Command too long (256 characters, at most 255)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(image);
    RunResult r = run_vaultix({.args = args, .input = "ls\ninfo\npwd\n"});
    // The label is cut to 20 characters so that the row of 256 does not flood a failure message.
    EXPECT_EQ(r.out, c.out) << c.options.back().substr(0, 20);
    EXPECT_EQ(r.err, c.err) << c.options.back().substr(0, 20);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ShellTest, QuitAndExitEndWithoutMarker) {
  for (const char* word : {"quit", "exit"}) {
    RunResult r = session(image, std::string("pwd\n") + word + "\npwd\n");
    // Only the first `pwd` answers: the word that ends the session writes no marker, and the line
    // after it is not run.
    EXPECT_EQ(r.out, with_eom({"/\n"})) << word;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  RunResult r = session(image, "quit > q.txt\npwd\n", true, {.cwd = dir.path()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // The target is opened before the command runs, so even `quit` leaves an empty file behind.
  EXPECT_TRUE(std::filesystem::exists(dir.file("q.txt")));
  EXPECT_EQ(read_file(dir.file("q.txt")).size(), 0u);
}

// The targets are still opened: v.txt is made, and the command behind '|' starts but gets no
// bytes. Only the text itself stays on standard output.
TEST_F(ShellTest, VersionIsNeverRedirected) {
  VAULTIX_POSIX_ONLY("POSIX commands (cat, sh, truncate) behind `shell` and `|`");
  std::string piped = dir.file("piped.txt");
  RunResult r = session(image, "version\nversion > v.txt\nversion |cat>" + piped + "\n", true, {.cwd = dir.path()});
  EXPECT_EQ(r.out, with_eom({kVersion, kVersion, kVersion}));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("v.txt")));
  EXPECT_EQ(read_file(dir.file("v.txt")).size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(piped));
  EXPECT_EQ(read_file(piped).size(), 0u);
}

TEST_F(ShellTest, HelpListsTheTableAndFollowsRedirection) {
  VAULTIX_POSIX_ONLY("POSIX commands (cat, sh, truncate) behind `shell` and `|`");
  RunResult r = session(image, "help\nhelp > h.txt\nhelp >> h.txt\nhelp | cat\n", true, {.cwd = dir.path()});
  // The piped text must arrive before the marker of its own line, so the program has to wait for
  // `cat` to finish before it ends the response.
  EXPECT_EQ(r.out, with_eom({kHelp, "", "", kHelp}));
  EXPECT_EQ(r.err, "");
  // The '>' writes the first copy and the '>>' adds the second, so exactly two copies also show
  // that appending did not empty the file.
  EXPECT_EQ(text_of(read_file(dir.file("h.txt"))), kHelp + kHelp);
}

TEST_F(ShellTest, ShellRunsAHostCommand) {
  // On Windows cmd.exe runs the command: its echo ends lines with CR LF.
  const std::string eol = kPosixHost ? "\n" : "\r\n";
  // The runs of blanks shrink to one even on Windows, where the echo of cmd.exe would keep them:
  // the words are joined again with single blanks before the host sees them. SHELL is unset to
  // show that a command with words does not need it.
  RunResult r = session(image, "shell echo hi\nshell   echo   a    b\nshell echo x > f.txt\n", true,
                        {.unset_env = {"SHELL"}, .cwd = dir.path()});
  EXPECT_EQ(r.out, with_eom({"hi" + eol, "a b" + eol, "x" + eol}));
  EXPECT_EQ(r.err, "");
  // The redirection is the shell's own: the target is made and stays empty.
  EXPECT_TRUE(std::filesystem::exists(dir.file("f.txt")));
  EXPECT_EQ(read_file(dir.file("f.txt")).size(), 0u);

  // A bare `shell` starts SHELL; Windows has COMSPEC instead, which Wine sets
  // itself whatever the test gives.
  if (!kPosixHost) return;
  r = session(image, "shell\n", true, {.unset_env = {"SHELL"}, .cwd = dir.path()});
  // With no SHELL set a bare `shell` still succeeds and adds nothing to the output.
  EXPECT_EQ(r.out, with_eom({""}));
  EXPECT_EQ(r.err, "");

  r = session(image, "shell\nshell echo given\n", true, {.env = {"SHELL=echo from-SHELL"}});
  // The value of SHELL is run as a command line, so it may hold words of its own. It plays no part
  // once `shell` is given a command.
  EXPECT_EQ(r.out, with_eom({"from-SHELL\n", "given\n"}));
  EXPECT_EQ(r.err, "");

  r = session(image, "shell\n", true, {.env = {"SHELL="}});
  // An empty SHELL gives the same result as one that is not set.
  EXPECT_EQ(r.out, with_eom({""}));
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vaultix::test::core
