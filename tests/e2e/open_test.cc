// Opening and closing images, the header figures shown by info, the switch
// between read-only and read-write access, and headers that cannot be used.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/posix_only.h"

namespace vaultix::test::core {
namespace {

const std::string kNeedsImage = "That requires an open QXL_FILE\n";

// Keeps the newline. Text without one gives an empty string, since npos + 1 wraps to 0.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

class OpenTest : public ImageCase {
 protected:
  // A fresh image's info, as this image's random number makes it.
  std::string fresh_info(const std::string& path, bool read_only, const std::string& label = "TEST") {
    // Read at the time of the call, so the random number and access count are those in the file
    // after the run under test. The other figures hold for a fresh image of 2048 sectors: 2048 *
    // 512 = 1048576 bytes, and 10 sectors in use, 9 of them the map, leave 2038.
    std::vector<uint8_t> img = read_file(path);
    return "Info for QXL file " + path + (read_only ? " (RO)\n" : " \n") + "Label " + label +
           "\n"
           "Sector size 512 bytes\n"
           "Total sectors 2048 (1024.00 Kb, on disk 1048576 b)\n"
           "Free  sectors 2038 (1019.00 Kb)\n"
           "Formatted 9, (map len 9*512), rand " +
           std::to_string(be16(img, 28)) + ", access " + std::to_string(be16(img, 30)) + "\n";
  }
};

TEST_F(OpenTest, InfoShowsTheAccessMode) {
  std::vector<uint8_t> before = read_file(image);
  RunResult r = run_vaultix({.args = {"-c", "info", image}});
  EXPECT_EQ(r.out, fresh_info(image, true) + kEom);
  r = run_vaultix({.args = {"-w", "-c", "info", image}});
  EXPECT_EQ(r.out, fresh_info(image, false) + kEom);
  // The final false starts the session read only, so the first info says (RO) before RW changes
  // it.
  r = session(image, "info\nRW\ninfo\nRO\ninfo\n", false);
  EXPECT_EQ(r.out, with_eom({fresh_info(image, true), "", fresh_info(image, false), "", fresh_info(image, true)}));
  EXPECT_EQ(r.err, "");
  // Opening, switching and closing write nothing.
  EXPECT_EQ(read_file(image), before);
}

TEST_F(OpenTest, OpenWhileOpenIsRefused) {
  prepare("mkdir sub\n");
  std::string other = dir.file("other.win");
  format_with_binary(other, 1, "Other");
  // The refused open must cost the session neither its image nor its place in it: pwd still says
  // sub and info still names the first file.
  RunResult r = session(image, "cd sub\nopen " + other + "\npwd\ninfo\n");
  std::vector<std::string> parts = split_eom(r.out);
  ASSERT_EQ(parts.size(), 4u) << r.out;
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(parts[2], "sub\n");
  EXPECT_EQ(first_line(parts[3]), "Info for QXL file " + image + " \n");
  EXPECT_EQ(r.err, "An image is open (" + image + "): close it first\nInvalid argument(s)\n");
}

TEST_F(OpenTest, OpenOfAMissingFileLeavesNoImage) {
  // The two messages belong to ls and pwd, which find no image after the failed open. The last
  // open shows that the session can still recover.
  RunResult r = session(image, "close\nopen " + dir.file("missing.win") + "\nls\npwd\nopen " + image + "\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "", "", "", "", "/\n"}));
  EXPECT_EQ(r.err, kNeedsImage + kNeedsImage);
}

// A FIFO named as the image (a slip of a script): refused as unreadable,
// where an open that waits for a writer would hang for ever.
TEST_F(OpenTest, AFifoIsRefusedInsteadOfWaitedFor) {
#ifdef _WIN32
  VAULTIX_POSIX_ONLY("a FIFO");
#else
  std::string fifo = dir.file("fifo.win");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const char* access : {"-c", "-w"}) {
    std::vector<std::string> args = {"-c", "ls", fifo};
    // The "-c" round runs the arguments as they are; the "-w" round puts -w in front, so both ways
    // of opening meet the FIFO.
    if (std::strcmp(access, "-w") == 0) args.insert(args.begin(), "-w");
    RunResult r = run_vaultix({.args = args});
    EXPECT_EQ(r.status, 1) << access;
    EXPECT_EQ(r.out, "");
    // A match of rfind at 0 tests for a prefix; more text may follow the message.
    EXPECT_EQ(r.err.rfind(fifo + ": Illegal seek\n", 0), 0u) << r.err;
  }
#endif
}

// Started with standard output or error closed, vaultix must not open the
// image as descriptor 1 or 2: what it says would be written over the
// header. Each case says enough to fill more than an output buffer.
TEST_F(OpenTest, AClosedStandardStreamNeverBecomesTheImage) {
  VAULTIX_POSIX_ONLY("a POSIX shell to start vaultix with a standard stream closed");
  std::vector<uint8_t> before = read_file(image);
  std::string lines;
  // info fills standard output and the refused ls fills standard error. At more than 180 bytes an
  // info, 60 rounds give over 10000 bytes.
  for (int i = 0; i < 60; ++i) lines += "info\nls nothing_here\n";
  for (const char* closing : {"exec >&-;", "exec 2>&-;", "exec >&- 2>&-;"}) {
    RunResult r = run_vaultix({.args = {"-w", image}, .input = lines, .shell_prefix = closing});
    // A shell reports a program killed by a signal as 128 plus its number. Other statuses are
    // accepted, as a closed stream may well count as an error.
    EXPECT_NE(r.status, 128 + SIGSEGV) << closing;
    EXPECT_EQ(read_file(image), before) << closing;
  }
}

TEST_F(OpenTest, OpenWithoutAWordUsesQxlFile) {
  std::string other = dir.file("other.win");
  format_with_binary(other, 1, "Other");
  RunResult r = session(image, "close\nopen\ninfo\n", false, {.env = {"QXL_FILE=" + other}});
  EXPECT_EQ(r.out, with_eom({"", "", fresh_info(other, true, "Other")}));
  EXPECT_EQ(r.err, "");

  // The default image when QXL_FILE is unset is the host's own.
#ifdef _WIN32
  const char* default_image = "C:\\QXL.WIN";
#else
  const char* default_image = "/dos/QXL.WIN";
#endif
  // An image at that path would be opened and listed, and the expected refusal would not come.
  if (std::filesystem::exists(default_image)) GTEST_SKIP() << "this host has " << default_image;
  r = session(image, "close\nopen\nls\n", false, {.unset_env = {"QXL_FILE"}});
  EXPECT_EQ(r.out, with_eom({"", "", ""}));
  EXPECT_EQ(r.err, kNeedsImage);
}

TEST_F(OpenTest, OpenKeepsTheAccessLastAskedFor) {
  // The first session starts read-write and the second read only, so in both the access after the
  // reopening can come only from the RO or RW typed before it.
  RunResult r = session(image, "RO\nclose\nopen " + image + "\ninfo\n");
  EXPECT_EQ(r.out, with_eom({"", "", "", fresh_info(image, true)}));
  r = session(image, "RW\nclose\nopen " + image + "\ninfo\n", false);
  EXPECT_EQ(r.out, with_eom({"", "", "", fresh_info(image, false)}));
}

TEST_F(OpenTest, LabelLineShowsLabelLenCharactersOfTheTrimmedLabel) {
  struct Case {
    std::string bytes;  // the 20 label bytes, filled up with blanks
    uint16_t label_len;
    std::string line;
  };
  // The label ends at a NUL or where its trailing white space begins. label_len characters of it
  // are shown, and the whole follows in brackets when the two lengths differ: ABC with 2 gives "AB
  // [ABC]", with 5 "ABC [ABC]". The NUL case needs the explicit length 7, or the string would end
  // at ABC.
  const std::vector<Case> cases = {
      {"ABC", 3, "Label ABC\n"},
      {"ABC", 5, "Label ABC [ABC]\n"},
      {"ABC", 2, "Label AB [ABC]\n"},
      {"A B", 3, "Label A B\n"},
      {std::string("ABC\0DEF", 7), 7, "Label ABC [ABC]\n"},
      {"ABC\t\r", 5, "Label ABC [ABC]\n"},
      {"AB\xe9", 3, "Label AB\xe9\n"},
      {"ABCDEFGHIJKLMNOPQRST", 20, "Label ABCDEFGHIJKLMNOPQRST\n"},
      {"", 0, "Label \n"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img = read_file(image);
    // bytes may hold at most 20 characters; a longer one would make the unsigned difference wrap.
    std::string padded = c.bytes + std::string(20 - c.bytes.size(), ' ');
    std::memcpy(&img[6], padded.data(), 20);
    put16(img, 4, c.label_len);
    write_file(image, img);
    RunResult r = run_vaultix({.args = {"-c", "info", image}});
    std::string head = "Info for QXL file " + image + " (RO)\n" + c.line + "Sector size 512 bytes\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << c.line;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(image), img);
  }
}

TEST_F(OpenTest, SizesInBytesKilobytesAndMegabytes) {
  consistent_at_end = false;  // the figures are made up
  struct Case {
    uint16_t sectors_per_group, total_groups, free_groups;
    std::string lines;
  };
  // A "sector" here is a whole group, sectors_per_group * 512 bytes. A unit is kept up to and
  // including 1024: 2 * 512 is 1024.00 b, 3 * 512 is 1.50 Kb, 2048 * 512 is 1024.00 Kb, and one
  // group more is 1.00 Mb. The size on disk stays 1048576 because only header words are patched.
  const std::vector<Case> cases = {
      {1, 2, 2,
       "Sector size 512 bytes\nTotal sectors 2 (1024.00  b, on disk 1048576 b)\nFree  sectors 2 (1024.00  b)\n"},
      {2, 1, 0, "Sector size 1024 bytes\nTotal sectors 1 (1024.00  b, on disk 1048576 b)\nFree  sectors 0 (0.00  b)\n"},
      {1, 3, 3, "Sector size 512 bytes\nTotal sectors 3 (1.50 Kb, on disk 1048576 b)\nFree  sectors 3 (1.50 Kb)\n"},
      {3, 1, 1, "Sector size 1536 bytes\nTotal sectors 1 (1.50 Kb, on disk 1048576 b)\nFree  sectors 1 (1.50 Kb)\n"},
      {1, 2048, 2048,
       "Sector size 512 bytes\nTotal sectors 2048 (1024.00 Kb, on disk 1048576 b)\nFree  sectors 2048 (1024.00 Kb)\n"},
      {1, 2049, 2049,
       "Sector size 512 bytes\nTotal sectors 2049 (1.00 Mb, on disk 1048576 b)\nFree  sectors 2049 (1.00 Mb)\n"},
      {127, 2048, 1,
       "Sector size 65024 bytes\nTotal sectors 2048 (127.00 Mb, on disk 1048576 b)\nFree  sectors 1 (63.50 Kb)\n"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img = read_file(image);
    put16(img, 34, c.sectors_per_group);
    put16(img, 42, c.total_groups);
    put16(img, 44, c.free_groups);
    write_file(image, img);
    RunResult r = run_vaultix({.args = {"-c", "info", image}});
    EXPECT_NE(r.out.find("Label TEST\n" + c.lines + "Formatted 9, (map len 9*512), rand "), std::string::npos)
        << c.lines << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(OpenTest, RwAndRoReturnToTheCurrentDirectory) {
  prepare("mkdir a\ncd a\nmkdir b\n");
  std::vector<uint8_t> before = read_file(image);
  // Covers real switches and repeats of the access already in force, both in a nested directory
  // and in the root. The closing ls shows that the directory can still be read, not just named.
  RunResult r = session(image, "cd a\ncd b\nRW\npwd\nRO\npwd\ncd /\nRO\npwd\nRW\npwd\ncd a\nRW\nls\n", false);
  EXPECT_EQ(r.out, with_eom({"", "", "", "a_b\n", "", "a_b\n", "", "", "/\n", "", "/\n", "", "", dir_line("b", 0)}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(image), before);
}

TEST_F(OpenTest, RwOnAFileThatCannotBeWritten) {
  VAULTIX_POSIX_ONLY("file modes: under Wine the superuser writes a read-only file");
#ifndef _WIN32
  if (geteuid() == 0) GTEST_SKIP() << "the superuser writes to any file";
#endif
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  // The failed RW leaves no image open but is remembered as the access asked for, so both opens,
  // by QXL_FILE and by name, fail on the same file although it can be read. The three messages
  // come from the two ls and info.
  RunResult r = session(image, "RW\nls\nopen\nls\nopen " + image + "\ninfo\n", false, {.env = {"QXL_FILE=" + image}});
  EXPECT_EQ(r.out, with_eom({"", "", "", "", "", ""}));
  EXPECT_EQ(r.err, kNeedsImage + kNeedsImage + kNeedsImage);
}

TEST_F(OpenTest, UnusableHeadersAreRefusedWithoutAWrite) {
  struct Case {
    const char* what;
    size_t offset;
    uint16_t value;
    std::string message;  // this build's wording
  };
  // 127 sectors per group is still accepted by the size test above, so 128 is the first value too
  // large. The message names both figures, the patched one and the one left as formatted.
  const std::vector<Case> cases = {
      {"no sectors per group", 34, 0, "Not a usable QXL file (0 sectors per group, 2048 groups)\n"},
      {"128 sectors per group", 34, 128, "Not a usable QXL file (128 sectors per group, 2048 groups)\n"},
      {"200 sectors per group", 34, 200, "Not a usable QXL file (200 sectors per group, 2048 groups)\n"},
      {"no groups", 42, 0, "Not a usable QXL file (1 sectors per group, 0 groups)\n"},
      {"another magic", 2, 0x5758, "Not a QXL file\n"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img = read_file(image);
    put16(img, c.offset, c.value);
    std::string bad = dir.file("bad.win");
    write_file(bad, img);
    // init is tried with write access because it would format the image; the header must be
    // refused before the command gets to run.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c", "info", bad}, std::vector<std::string>{"-w", "-c", "init", bad}}) {
      RunResult r = run_vaultix({.args = args});
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err, c.message) << c.what;
      EXPECT_EQ(r.status, 0) << c.what;
    }
    // The same through open, from a session on a sound image.
    RunResult r = session(image, "close\nopen " + bad + "\ninit\nls\n");
    // Only the start is compared, since the init and ls that follow may add messages of their own.
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << c.what;
    EXPECT_EQ(r.out.find("Formatting"), std::string::npos) << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(read_file(bad), img) << c.what;
  }
}

}  // namespace
}  // namespace vaultix::test::core
