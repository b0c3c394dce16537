// vaultix-mount's command line without a mount: --help and --version on
// standard output with status 0, usage errors with the usage on standard
// error and status 2, an image that cannot be used with status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mount/mount_fixture.h"
#include "vaultix_version.h"

namespace vaultix::test::mnt {
namespace {

RunResult run_mount(const std::vector<std::string>& args, const std::string& cwd) {
  return run_vaultix({.args = args, .cwd = cwd, .program = mount_binary()});
}

const std::string kUsage =
    "Usage: vaultix-mount [-w] [-f] [-o OPTION[,OPTION...]] IMAGE MOUNTPOINT\n"
    "  -w  mount for writing (default: read-only)\n"
    "  -f  stay in the foreground\n"
    "  -o  options: notrailer, umask=, uid=, gid=, allow_other and FUSE's others\n";

TEST(MountCommandLine, HelpAndVersionAnswerOnStandardOutput) {
  TempDir dir;
  for (const char* help : {"--help", "-h"}) {
    RunResult r = run_mount({help}, dir.path());
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
  RunResult r = run_mount({"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vaultix-mount " VAULTIX_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

TEST(MountCommandLine, UsageErrorsExit2WithTheReason) {
  TempDir dir;
  struct Row {
    std::vector<std::string> args;
    std::string reason;
  };
  for (const Row& row : std::vector<Row>{
           {{}, "an image and a mount point are needed"},
           {{"disk.win"}, "an image and a mount point are needed"},
           {{"a", "b", "c"}, "unexpected argument: c"},
           {{"-w", "a", "b", "extra", "more"}, "unexpected argument: extra"},
           {{"-x", "disk.win", "mnt"}, "unknown option -x"},
           {{"--bogus", "disk.win", "mnt"}, "unknown option --bogus"},
           {{"-o"}, "option -o needs a value"},
           {{"-o", "umask=8", "disk.win", "mnt"}, "umask= needs an octal mask: umask=8"},
       }) {
    RunResult r = run_mount(row.args, dir.path());
    EXPECT_EQ(r.status, 2) << row.reason;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vaultix-mount: " + row.reason + "\n" + kUsage);
  }
}

TEST(MountCommandLine, ImagesThatCannotBeUsedExit1) {
  TempDir dir;
  write_file(dir.file("text.win"), core::bytes_of("just some text\n"));
  fs::create_directory(dir.file("folder.win"));
  ASSERT_EQ(mkfifo(dir.file("fifo.win").c_str(), 0644), 0);  // no writer: an open that waits would hang
  fs::create_directory(dir.file("mnt"));
  struct Row {
    std::string image, err;
  };
  for (const Row& row : std::vector<Row>{
           {"missing.win", "vaultix-mount: missing.win: No such file or directory\n"},
           {"text.win", "vaultix-mount: text.win: not a QXL.WIN image\n"},
           {"folder.win", "vaultix-mount: folder.win: Is a directory\n"},
           {"fifo.win", "vaultix-mount: fifo.win: Illegal seek\n"},  // as vaultix says it
       }) {
    RunResult r = run_mount({"-f", row.image, "mnt"}, dir.path());
    EXPECT_EQ(r.status, 1) << row.image;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_FALSE(is_mounted(fs::canonical(dir.file("mnt")).string()));
}

// Two images named by a slip (`vaultix-mount a.win b.win`): FUSE would
// mount over the second file and hide it; only a folder is a mount point.
TEST(MountCommandLine, AMountPointThatIsNoFolderIsRefused) {
  TempDir dir;
  core::format_with_binary(dir.file("a.win"), 1);
  core::format_with_binary(dir.file("b.win"), 1);
  std::string b = fs::canonical(dir.file("b.win")).string();
  RunResult r = run_mount({"a.win", b}, dir.path());  // detached when it mounts: the case ends
  bool mounted = is_mounted(b);
  if (mounted) sh("fusermount3 -u " + b);
  EXPECT_FALSE(mounted);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vaultix-mount: " + b + ": Not a directory\n");
  r = run_mount({"-f", "a.win", "missing"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vaultix-mount: missing: No such file or directory\n");
}

}  // namespace
}  // namespace vaultix::test::mnt

namespace vaultix::test::mnt {
namespace {

// The image's path goes to FUSE as the file system's name inside an -o
// list: a comma in it must not split the list.
TEST_F(MountTest, AnImagePathWithACommaMounts) {
  std::string odd = dir.file("my,disk.win");
  fs::copy_file(image, odd);
  Mounted m(odd, mnt);
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_TRUE(fs::is_directory(mnt));
  EXPECT_TRUE(m.unmount()) << m.log();
}

}  // namespace
}  // namespace vaultix::test::mnt
