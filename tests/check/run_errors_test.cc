// How vaultix-check ends when it cannot do its work: usage errors (16),
// operational errors (8), problems it must leave (4) without writing a
// byte, undo files it refuses, and waiting for another program's lock.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstring>
#include <filesystem>

#include "check/check_fixture.h"
#include "check/undo_file.h"
#include "support/damaged_images.h"
#include "support/held_lock.h"
#include "support/posix_only.h"
#include "vaultix_version.h"

namespace vaultix::test::check {
namespace {

const std::string kUsage =
    "usage: vaultix-check [-y] [-v] [--undo FILE] IMAGE\n"
    "       vaultix-check --apply-undo FILE [--force] IMAGE\n";

TEST(CheckErrors, UsageErrorsExit16) {
  TempDir dir;
  const std::vector<std::vector<std::string>> bad = {
      {}, {"-x", "disk.win"}, {"a.win", "b.win"}, {"--undo"}, {"--apply-undo", "u", "-y", "disk.win"},
      {"--force", "disk.win"},
  };
  for (const auto& args : bad) {
    RunResult r = run_check(args, dir.path());
    EXPECT_EQ(r.status, 16) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(kUsage), std::string::npos) << r.err;
  }
}

// --help and --version answer on standard output with status 0, as every
// tool of the system does; the version is the project's, as vaultix's.
TEST(CheckErrors, HelpAndVersionAnswerOnStandardOutput) {
  TempDir dir;
  const std::string help_text = kUsage +
                                "  -y, --repair         mend what can be mended without losing data\n"
                                "  -v, --verbose        also count what is sound, before the summary\n"
                                "  --undo FILE          save what -y overwrites in FILE (default: IMAGE.undo)\n"
                                "  --apply-undo FILE    write the bytes saved in FILE back, undoing that repair\n"
                                "  --force              with --apply-undo: write back even onto an image that no\n"
                                "                       longer holds what the repair wrote (dangerous)\n"
                                "Exit status: 0 no problems, 1 all repaired, 4 problems left,\n"
                                "             8 an operational error, 16 a usage error.\n"
                                "See man vaultix-check.\n";
  for (const char* help : {"--help", "-h"}) {
    RunResult r = run_check({help}, dir.path());
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, help_text);
    EXPECT_EQ(r.err, "");
  }
  RunResult r = run_check({"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vaultix-check " VAULTIX_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

// A report that cannot be written is a host error, never a clean check:
// a script would take the lost problem lines for none.
TEST(CheckErrors, AReportThatCannotBeWrittenExits8) {
  VAULTIX_POSIX_ONLY("/dev/full and a POSIX shell to start the checker on it");
  TempDir dir;
  ImageBuilder t = damaged::sample();
  std::vector<uint8_t> bytes = t.build();
  write_file(dir.file("clean.win"), bytes);
  put16(bytes, 44, 3);  // a wrong free count
  write_file(dir.file("disk.win"), bytes);
  for (const char* image : {"clean.win", "disk.win"}) {
    RunResult r = run_vaultix({.args = {image}, .cwd = dir.path(), .shell_prefix = "exec >/dev/full;",
                               .program = check_binary()});
    EXPECT_EQ(r.status, 8) << image;
    EXPECT_EQ(r.err, "vaultix-check: cannot write to standard output: No space left on device\n");
  }
}

// Started with standard output closed, the image must not be opened as
// descriptor 1: a report of more than a buffer would be written over its
// header.
TEST(CheckErrors, ALongReportToAClosedOutputNeverLandsInTheImage) {
  VAULTIX_POSIX_ONLY("a POSIX shell to start the checker with standard output closed");
  TempDir dir;
  ImageBuilder t(512, 1024);
  t.dir("", "d");
  for (int i = 0; i < 300; ++i) t.file("d", "stray" + std::to_string(i), "x");  // a warning line each
  std::vector<uint8_t> bytes = t.build();
  put16(bytes, 44, 3);  // a wrong free count, for -y to mend
  write_file(dir.file("disk.win"), bytes);
  RunResult r = run_vaultix({.args = {"-y", "disk.win"}, .cwd = dir.path(), .shell_prefix = "exec >&-;",
                             .program = check_binary()});
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "vaultix-check: cannot write to standard output: Bad file descriptor\n");
  std::vector<uint8_t> after = read_file(dir.file("disk.win"));
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 28), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 28));
  ImageCheck c = check_image_file(dir.file("disk.win"));
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

// A closed pipe on standard output (a reader that went away) is reported
// with status 8, not a death by SIGPIPE that a script reads as 141.
TEST(CheckErrors, AClosedPipeOnStandardOutputExits8) {
  TempDir dir;
  ImageBuilder t = damaged::sample();
  std::vector<uint8_t> bytes = t.build();
  put16(bytes, 44, 3);
  write_file(dir.file("disk.win"), bytes);
  // Nobody reads the report; started as a shell starts it (SIGPIPE at its default on POSIX).
  RunResult r = run_vaultix({.args = {dir.file("disk.win")}, .program = check_binary(), .out_unread = true});
  EXPECT_EQ(r.status, 8) << "not a death by a signal";
  EXPECT_EQ(r.err, "vaultix-check: cannot write to standard output: Broken pipe\n");
}

// A label length past the label's 20 bytes is mended to the label's own
// length, as vaultix reads the label (without its blanks).
TEST(CheckErrors, ALabelLengthAbove20IsSetToTheLabelsLength) {
  TempDir dir;
  ImageBuilder t = damaged::sample();
  std::memcpy(&t.raw()[6], "QXL Disk            ", 20);
  std::vector<uint8_t> bytes = t.build();
  put16(bytes, 4, 21);
  write_file(dir.file("disk.win"), bytes);
  RunResult r = run_check({"-y", "disk.win"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "header: label length 21 above 20\n"
                   "repair: bytes to be overwritten saved in disk.win.undo\n"
                   "repair: header: label length 21 set to 8\n"
                   "disk.win: 5 files, 5 directories, 14/48 groups in use, 34 free\n");
  std::vector<uint8_t> after = read_file(dir.file("disk.win"));
  EXPECT_EQ(be16(after, 4), 8);
  EXPECT_EQ(std::string(after.begin() + 6, after.begin() + 26), "QXL Disk            ");
  expect_clean_check(dir.path(), "disk.win");
}

TEST(CheckErrors, FilesThatAreNoImageExit8) {
  TempDir dir;
  write_file(dir.file("text.win"), core::bytes_of("just some text, not an image\n"));
  write_file(dir.file("empty.win"), {});
  std::filesystem::create_directory(dir.file("folder.win"));
#ifndef _WIN32
  ASSERT_EQ(mkfifo(dir.file("fifo.win").c_str(), 0644), 0);  // no writer: an open that waits would hang
#endif
  struct Row {
    std::string name, err;
  };
  for (const Row& row : std::vector<Row>{
           {"missing.win", "vaultix-check: missing.win: No such file or directory\n"},
           {"text.win", "vaultix-check: text.win: not a QXL.WIN image\n"},
           {"empty.win", "vaultix-check: empty.win: not a QXL.WIN image\n"},
           {"folder.win", "vaultix-check: folder.win: Is a directory\n"},
           {"fifo.win", "vaultix-check: fifo.win: not a regular file\n"},
       }) {
    if (row.name == "fifo.win" && !kPosixHost) continue;  // no FIFOs in a Windows folder
    for (const char* repair : {"", "-y"}) {
      std::vector<std::string> args = {row.name};
      if (*repair) args.insert(args.begin(), repair);
      RunResult r = run_check(args, dir.path());
      EXPECT_EQ(r.status, 8) << row.name;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, row.err);
    }
  }
  EXPECT_EQ(read_file(dir.file("text.win")), core::bytes_of("just some text, not an image\n"));
}

// Damage no repair can mend without guessing: reported, exit 4, and -y
// writes nothing (or only what it can mend elsewhere: never past the end).
struct LeftCase {
  std::string damage;
  std::string out;  // the whole output of a check
};

TEST(CheckErrors, DamageThatCannotBeRepairedIsLeft) {
  const std::vector<LeftCase> rows = {
      {"RootGroupOutOfRange", "header: root directory at group 500 outside the data groups\n"},
  };
  for (const LeftCase& row : rows) {
    SCOPED_TRACE(row.damage);
    TempDir dir;
    ImageBuilder t = damaged::sample();
    std::vector<uint8_t> bytes = t.build();
    for (const auto& d : damaged::damages())
      if (d.name == row.damage) d.hurt(bytes, t);
    write_file(dir.file("disk.win"), bytes);
    for (const char* repair : {"", "-y"}) {
      std::vector<std::string> args = {"disk.win"};
      if (*repair) args.insert(args.begin(), repair);
      RunResult r = run_check(args, dir.path());
      EXPECT_EQ(r.status, 4);
      EXPECT_EQ(r.out, row.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(dir.file("disk.win")), bytes);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("disk.win.undo")));
  }
}

// A copy cut short whose header's geometry is in doubt is not extended to
// it: nothing is written, however large the header's figures.
TEST(CheckErrors, ACutCopyUnderAHeaderThatDoesNotFitIsLeft) {
  TempDir dir;
  ImageBuilder t = damaged::sample();
  std::vector<uint8_t> bytes = t.build();
  bytes.resize(size_t{t.entry("docs_sub_f").groups.back()} * t.group_bytes() + 100);
  put16(bytes, 34, 127);
  put16(bytes, 42, 65535);
  write_file(dir.file("disk.win"), bytes);
  RunResult r = run_check({"-y", "disk.win"}, dir.path());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "header: group size of 127 sectors and 65535 groups do not fit the file of 5220 bytes\n");
  EXPECT_EQ(read_file(dir.file("disk.win")), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir.file("disk.win.undo")));
}

// The missing part comes back as the zeros it was read as, before any
// other repair; the undo file cuts the file back.
TEST(CheckErrors, ATruncatedImageIsExtendedWithZeros) {
  TempDir dir;
  ImageBuilder t = damaged::sample();
  std::vector<uint8_t> bytes = t.build();
  bytes.resize(size_t{t.entry("docs_sub_f").groups.back()} * t.group_bytes() + 100);
  put16(bytes, 44, 33);  // and a wrong free count
  write_file(dir.file("disk.win"), bytes);
  RunResult r = run_check({"-y", "disk.win"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "header: file of 5220 bytes ends before its 48 groups (24576 bytes)\n"
                   "prog: group 11 past the end of the file (zeros)\n"
                   "void: group 12 past the end of the file (zeros)\n" +
                       std::string(damaged::kLongName) +
                       ": group 13 past the end of the file (zeros)\n"
                       "docs_sub_f: group 10 past the end of the file (zeros)\n"
                       "header: free count 33, free chain holds 34 groups\n"
                       "repair: bytes to be overwritten saved in disk.win.undo\n"
                       "repair: file extended from 5220 to 24576 bytes with zeros\n"
                       "repair: free chain rebuilt: 34 groups from group 14\n"
                       "disk.win: 5 files, 5 directories, 14/48 groups in use, 34 free\n");
  std::vector<uint8_t> after = read_file(dir.file("disk.win"));
  ASSERT_EQ(after.size(), 24576u);
  EXPECT_TRUE(std::all_of(after.begin() + static_cast<ptrdiff_t>(bytes.size()), after.end(),
                          [](uint8_t c) { return c == 0; }));
  expect_clean_check(dir.path(), "disk.win");

  r = run_check({"--apply-undo", "disk.win.undo", "disk.win"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "disk.win: 1 byte range written back from disk.win.undo\n"
                   "disk.win: file cut back to 5220 bytes\n");
  EXPECT_EQ(read_file(dir.file("disk.win")), bytes);
}

TEST(CheckErrors, DuplicateNamesAreReportedAndLeft) {
  TempDir dir;
  ImageBuilder t(512, 64);
  t.file("", "twice", "first").dir("", "d").file("d", "twice", "second");
  std::vector<uint8_t> bytes = t.build();
  write_file(dir.file("disk.win"), bytes);
  const std::string problems =
      "warning: twice: name does not begin with d_\n"
      "twice: name also used by an entry of root directory\n";
  RunResult r = run_check({"-y", "disk.win"}, dir.path());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out.substr(0, problems.size()), problems);
  EXPECT_EQ(read_file(dir.file("disk.win")), bytes);
}

// A full image: copies for a shared group and a lostfound for the chain it
// cut off both need groups there are none of.
TEST(CheckErrors, RepairsThatNeedRoomAreLeftOnAFullImage) {
  ImageBuilder probe(512, 64);
  probe.file("", "readme", std::string(700, 'r')).file("", "prog", std::string(300, 'p'));
  uint16_t free = be16(probe.build(), 44);
  // A third file takes every free group.
  ImageBuilder t(512, 64);
  t.file("", "readme", std::string(700, 'r'))
      .file("", "prog", std::string(300, 'p'))
      .file("", "fill", std::string(size_t{free} * 512 - 64 - 64, 'f'));
  std::vector<uint8_t> bytes = t.build();
  ASSERT_EQ(be16(bytes, 44), 0);
  const uint16_t total = 64;
  put16(bytes, t.entry("prog").slot_offset + 58, t.entry("readme").groups[1]);
  TempDir dir;
  write_file(dir.file("disk.win"), bytes);
  RunResult r = run_check({"-y", "disk.win"}, dir.path());
  EXPECT_EQ(r.status, 4);
  std::string g = std::to_string(t.entry("readme").groups[1]), own = std::to_string(t.entry("prog").groups[0]);
  EXPECT_EQ(r.out, "prog: group " + g +
                       " also in readme\n"
                       "lost chain at group " +
                       own +
                       ": 1 group reached by no entry\n"
                       "repair: prog: shared groups left: too few free groups\n"
                       "repair: lost chains left: no free group\n"
                       "left: prog: group " +
                       g +
                       " also in readme\n"
                       "left: lost chain at group " +
                       own +
                       ": 1 group reached by no entry\n"
                       "disk.win: 3 files, 1 directory, " +
                       std::to_string(total) + "/" + std::to_string(total) + " groups in use, 0 free\n");
  EXPECT_EQ(read_file(dir.file("disk.win")), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir.file("disk.win.undo")));
}

class UndoRefusal : public testing::Test {
 protected:
  void SetUp() override {
    ImageBuilder t = damaged::sample();
    damaged_ = t.build();
    put16(damaged_, 44, 3);  // a wrong free count
    write_file(image_, damaged_);
  }
  TempDir dir_;
  std::string image_ = dir_.file("disk.win");
  std::vector<uint8_t> damaged_;
};

TEST_F(UndoRefusal, ARepairDoesNotStartWithoutItsUndoFile) {
  write_file(dir_.file("disk.win.undo"), core::bytes_of("an earlier repair's undo file"));
  RunResult r = run_check({"-y", "disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "vaultix-check: cannot write undo file disk.win.undo (nothing repaired): File exists\n");
  EXPECT_EQ(read_file(image_), damaged_);
  EXPECT_EQ(read_file(dir_.file("disk.win.undo")), core::bytes_of("an earlier repair's undo file"));

  r = run_check({"-y", "--undo", "no/such/dir/u", "disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err,
            "vaultix-check: cannot write undo file no/such/dir/u (nothing repaired): No such file or directory\n");
  EXPECT_EQ(read_file(image_), damaged_);
}

TEST_F(UndoRefusal, ApplyRefusesWhatIsNoUndoFileOfThisImage) {
  ASSERT_EQ(run_check({"-y", "--undo", "good.undo", "disk.win"}, dir_.path()).status, 1);
  std::vector<uint8_t> repaired = read_file(image_);
  std::vector<uint8_t> good = read_file(dir_.file("good.undo"));

  std::vector<uint8_t> flipped = good;
  flipped[flipped.size() / 2] ^= 1;
  write_file(dir_.file("flipped.undo"), flipped);
  write_file(dir_.file("cut.undo"), std::vector<uint8_t>(good.begin(), good.begin() + 30));
  write_file(dir_.file("other.undo"), core::bytes_of("hello"));
  std::vector<uint8_t> future = good;  // a later version, its checksum right
  future[11] = 4;
  put32(future, future.size() - 4, vaultix::check::crc32(future.data(), future.size() - 4));
  write_file(dir_.file("future.undo"), future);
  std::vector<uint8_t> bigger = repaired;
  bigger.resize(bigger.size() + 512);
  write_file(dir_.file("bigger.win"), bigger);
#ifndef _WIN32
  ASSERT_EQ(mkfifo(dir_.file("fifo.undo").c_str(), 0644), 0);  // no writer: an open that waits would hang
#endif
  std::filesystem::create_directory(dir_.file("folder.undo"));

  struct Row {
    std::string undo, image, err;
  };
  for (const Row& row : std::vector<Row>{
           {"flipped.undo", "disk.win", "vaultix-check: flipped.undo: undo file damaged (checksum)\n"},
           {"cut.undo", "disk.win", "vaultix-check: cut.undo: undo file damaged (checksum)\n"},
           {"other.undo", "disk.win", "vaultix-check: other.undo: not an undo file\n"},
           {"future.undo", "disk.win", "vaultix-check: future.undo: undo file of another version\n"},
           {"missing.undo", "disk.win", "vaultix-check: missing.undo: No such file or directory\n"},
           {"fifo.undo", "disk.win", "vaultix-check: fifo.undo: not a regular file\n"},
           {"folder.undo", "disk.win", "vaultix-check: folder.undo: Is a directory\n"},
           {"good.undo", "bigger.win",
            "vaultix-check: good.undo: made for an image of 24576 bytes, bigger.win has 25088\n"},
       }) {
    if (row.undo == "fifo.undo" && !kPosixHost) continue;  // no FIFOs in a Windows folder
    RunResult r = run_check({"--apply-undo", row.undo, row.image}, dir_.path());
    EXPECT_EQ(r.status, 8) << row.undo;
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_EQ(read_file(image_), repaired);
  EXPECT_EQ(read_file(dir_.file("bigger.win")), bigger);
}

// An undo file is written back only onto the image its repair left: not
// onto another image of the same size, nor once vaultix has changed the
// repaired image; --force writes it back all the same.
TEST_F(UndoRefusal, ApplyRefusesAnImageThatDoesNotHoldTheRepair) {
  ImageBuilder t = damaged::sample();
  t.file("", "other", "another image of the same size");
  write_file(dir_.file("other.win"), t.build());
  std::vector<uint8_t> other = read_file(dir_.file("other.win"));
  ASSERT_EQ(other.size(), damaged_.size());
  ASSERT_EQ(run_check({"-y", "--undo", "good.undo", "disk.win"}, dir_.path()).status, 1);
  const std::string refused = " does not hold what the repair wrote: another image, or changed since (--force writes "
                              "it back all the same)\n";

  RunResult r = run_check({"--apply-undo", "good.undo", "other.win"}, dir_.path());
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vaultix-check: good.undo: other.win" + refused);
  EXPECT_EQ(read_file(dir_.file("other.win")), other);

  std::string host = dir_.file("host.txt");
  write_file(host, core::bytes_of("written after the repair\n"));
  ASSERT_EQ(core::session(image_, "wr " + host + " later\n").err, "");
  std::vector<uint8_t> changed = read_file(image_);
  r = run_check({"--apply-undo", "good.undo", "disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "vaultix-check: good.undo: disk.win" + refused);
  EXPECT_EQ(read_file(image_), changed);

  r = run_check({"--apply-undo", "good.undo", "--force", "disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "disk.win: 1 byte range written back from good.undo\n");
  std::vector<uint8_t> forced = read_file(image_);
  EXPECT_EQ(std::vector<uint8_t>(forced.begin(), forced.begin() + 64),
            std::vector<uint8_t>(damaged_.begin(), damaged_.begin() + 64));
}

// Undo files of the versions before this one hold no record of what their
// repair wrote: they cannot tell their image from another, so only --force
// writes them back (version 1 has no original size either).
TEST_F(UndoRefusal, AnUndoFileOfAnOlderVersionNeedsForce) {
  ASSERT_EQ(run_check({"-y", "--undo", "good.undo", "disk.win"}, dir_.path()).status, 1);
  std::vector<uint8_t> repaired = read_file(image_);
  std::vector<uint8_t> v2 = read_file(dir_.file("good.undo"));
  v2.erase(v2.begin() + 44 + 64, v2.begin() + 44 + 128);  // what the repair wrote over the header
  v2[11] = 2;
  std::vector<uint8_t> v1 = v2;
  v1.erase(v1.begin() + 20, v1.begin() + 28);  // the original size
  v1[11] = 1;
  for (auto* old : {&v1, &v2}) put32(*old, old->size() - 4, vaultix::check::crc32(old->data(), old->size() - 4));
  write_file(dir_.file("v1.undo"), v1);
  write_file(dir_.file("v2.undo"), v2);
  for (const char* name : {"v1.undo", "v2.undo"}) {
    write_file(image_, repaired);
    RunResult r = run_check({"--apply-undo", name, "disk.win"}, dir_.path());
    EXPECT_EQ(r.status, 8) << name;
    EXPECT_EQ(r.err, std::string("vaultix-check: ") + name +
                         ": made by an older vaultix-check, which kept no record of what the repair wrote: disk.win "
                         "cannot be told from another image (--force writes it back all the same)\n");
    EXPECT_EQ(read_file(image_), repaired);
    r = run_check({"--apply-undo", name, "--force", "disk.win"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(image_), damaged_) << name;
  }
}

#ifndef _WIN32
// The image and the folder are readable by all and writable by none but
// their owner; the superuser runs the checker as nobody to be refused too.
RunResult run_check_unprivileged(const std::vector<std::string>& args, const std::string& cwd) {
  if (geteuid() != 0) return run_check(args, cwd);
  std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", check_binary()};
  words.insert(words.end(), args.begin(), args.end());
  return run_vaultix({.args = words, .cwd = cwd, .program = "/usr/bin/setpriv"});
}

TEST_F(UndoRefusal, AReadOnlyImageIsCheckedButNotRepaired) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop the superuser's rights";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
  RunResult r = run_check_unprivileged({"disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out.rfind("header: free count 3, free chain holds ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");

  r = run_check_unprivileged({"-y", "disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vaultix-check: disk.win: Permission denied\n");
  EXPECT_EQ(read_file(image_), damaged_);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("disk.win.undo")));

  // Writable image, but no room for the undo file beside it.
  ASSERT_EQ(chmod(image_.c_str(), 0666), 0);
  r = run_check_unprivileged({"-y", "disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "vaultix-check: cannot write undo file disk.win.undo (nothing repaired): Permission denied\n");
  EXPECT_EQ(read_file(image_), damaged_);
}
#endif

// Runs vaultix-check with `args` while this process holds `op` on the image,
// and lets go only once the checker has said that it waits: the notice is
// the proof that it met the lock. A checker that never says so is killed
// after a few quiet seconds and fails on its output.
RunResult check_against_lock(const std::string& image, bool exclusive, const std::vector<std::string>& args,
                             const std::string& cwd) {
  HeldLock held(image, exclusive);
  auto let_go = [&held] { held.release(); };
  RunOptions o{.args = args, .cwd = cwd, .program = check_binary(), .idle_limit_ms = 10000};
  o.on_err = [&](const std::string& err) {
    if (err.find("Waiting for") != std::string::npos) let_go();
  };
  RunResult r = run_vaultix(o);
  let_go();
  return r;
}

TEST_F(UndoRefusal, WaitsForAnotherProgramsLock) {
  RunResult r = check_against_lock(image_, true, {"disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Waiting for disk.win: in use by another program\n");

  // A repair takes the lock exclusively from the start: a reader holds it up.
  r = check_against_lock(image_, false, {"-y", "disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Waiting for disk.win: in use by another program\n");
}

}  // namespace
}  // namespace vaultix::test::check
