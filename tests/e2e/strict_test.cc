// The exit status a script can read with -e: it stops at the first command
// that fails (status 1) and gives status 2 for an image that cannot be
// opened. Without -e every status stays 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace vaultix::test::core {
namespace {

using StrictTest = ImageCase;

// One command with -c: the status says whether it did what was asked.
TEST_F(StrictTest, DashCStatusSaysWhetherTheCommandSucceeded) {
  prepare("mkdir full\ncd full\nwr " + host_file("f", "content") + "\n");
  struct Case {
    std::string command;
    int strict_status;
    bool read_write = true;
  };
  const std::vector<Case> cases = {
      {"pwd", 0},
      {"", 0},
      {"# only a comment", 0},
      {"cat full_f > " + dir.file("out"), 0},
      {"quit", 0},
      {"rm nosuchfile", 1},                    // Not found
      {"rm full_f", 1, false},                 // read-only refusal
      {"rmdir full", 1},                       // not empty
      {"rm full", 1},                          // use rmdir
      {"mkdir full", 1},                       // Cannot mkdir ... exists
      {"cd nowhere", 1},                       // handler result
      {"ls extra", 1},                         // takes no parameters
      {"LS", 1},                               // no such command
      {"wr " + dir.file("missing"), 1},        // host error
      {"open " + image, 1},                    // an image is open
      {"ls > " + dir.file("no/such/dir"), 1},  // output target cannot be opened
      {"clone full " + dir.file("missing.win") + ";x", 1},
      {"clone full backup.win", 1},            // neither word names an image
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-c", c.command, image};
    if (c.read_write) args.insert(args.begin(), "-w");
    RunResult lenient = run_vaultix({.args = args});
    EXPECT_EQ(lenient.status, 0) << c.command;
    args.insert(args.begin(), "-e");
    RunResult strict = run_vaultix({.args = args});
    EXPECT_EQ(strict.status, c.strict_status) << c.command << "\n" << strict.err;
    // -e changes the status only, never what is written.
    EXPECT_EQ(strict.out, lenient.out) << c.command;
    EXPECT_EQ(strict.err, lenient.err) << c.command;
  }
}

TEST_F(StrictTest, ScriptStopsAtTheFirstFailingCommand) {
  const std::string script = "mkdir a\n\n   \nrm nosuch\nmkdir b\n";
  RunResult strict = run_vaultix({.args = {"-e", "-w", image}, .input = script});
  EXPECT_EQ(strict.status, 1);
  // The failing command's response still ends with its marker.
  EXPECT_EQ(strict.out, with_eom({"", "", "Invalid command    \n", ""}));
  EXPECT_EQ(strict.err, "Not found\n");
  RunResult listing = session(image, "ls\n");
  EXPECT_EQ(listing.out, with_eom({dir_line("a", 0)}));

  RunResult lenient = session(image, script);
  EXPECT_EQ(lenient.status, 0);
  EXPECT_EQ(lenient.err, "Not found\n");
  listing = session(image, "ls\n");
  EXPECT_EQ(listing.out, with_eom({dir_line("a", 0) + dir_line("b", 0)}));

  RunResult clean = run_vaultix({.args = {"-e", image}, .input = "ls\npwd\nquit\n"});
  EXPECT_EQ(clean.status, 0);
}

TEST(StrictStart, ImageThatCannotBeOpenedGivesStatusTwo) {
  TempDir dir;
  std::string missing = dir.file("missing.win");
  const std::vector<RunOptions> runs = {
      {.args = {"-e", "-c", "cp x > " + dir.file("x"), missing}},
      {.args = {"-e", missing}, .input = "pwd\n"},
      {.args = {"-e"}, .input = "pwd\n", .env = {"QXL_FILE=" + missing}},
  };
  for (const RunOptions& o : runs) {
    RunResult r = run_vaultix(o);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, 6), "Usage:");
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

// A fatal ending keeps its message and ends the command that failed.
TEST_F(StrictTest, FatalEndingGivesStatusOne) {
  std::string not_qxl = host_file("not.win", "not an image");
  for (const RunOptions& o : {RunOptions{.args = {"-c", "pwd", not_qxl}},
                              RunOptions{.args = {image}, .input = "close\nopen " + not_qxl + "\npwd\n"}}) {
    RunResult lenient = run_vaultix(o);
    EXPECT_EQ(lenient.err, "Not a QXL file\n");
    EXPECT_EQ(lenient.status, 0);
    RunOptions strict_options = o;
    strict_options.args.insert(strict_options.args.begin(), "-e");
    RunResult strict = run_vaultix(strict_options);
    EXPECT_EQ(strict.out, lenient.out);
    EXPECT_EQ(strict.err, lenient.err);
    EXPECT_EQ(strict.status, 1);
  }
}

// A format on the command line that makes no image is the first command
// that failed: nothing is opened or run after it.
TEST_F(StrictTest, FailedStartUpFormatStops) {
  std::vector<uint8_t> before = read_file(image);
  RunResult strict = run_vaultix({.args = {"-e", "-w", "-c", "pwd", image, "1", "Again"}});
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(strict.err, "New QXL: File exists\n");
  EXPECT_EQ(strict.status, 1);
  RunResult lenient = run_vaultix({.args = {"-w", "-c", "pwd", image, "1", "Again"}});
  EXPECT_EQ(lenient.out, with_eom({"/\n"}));
  EXPECT_EQ(lenient.status, 0);
  EXPECT_EQ(read_file(image), before);
}

// What clone could not do in the other image counts against the command,
// though the copy goes on past it.
TEST_F(StrictTest, CloneFailsWhenAFileDidNotFitTheOtherImage) {
  std::string big = dir.file("big.win");
  format_with_binary(big, 2);
  std::string small = dir.file("small.win");
  format_with_binary(small, 1);
  prepare("mkdir t\ncd t\nwr " + host_file("huge", std::string(1200000, 'h')) + "\nwr " +
              host_file("tiny", "tiny") + "\n",
          big);
  RunResult r = run_vaultix({.args = {"-e", "-c", "clone t " + small + ";copy", big}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No room"), std::string::npos) << r.err;
  RunResult listing = session(small, "lslr\n", false);
  EXPECT_NE(listing.out.find("copy_t_tiny"), std::string::npos) << listing.out;
  expect_consistent(small);
  expect_consistent(big);
}

}  // namespace
}  // namespace vaultix::test::core
