// QL names as host names: relative to their folder, whole where they do not
// begin with it, '/' escaped and '%' where it would read as an escape, and
// both ways; entries that would show alike each reachable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mount/mount_fixture.h"

namespace vaultix::test::mnt {
namespace {

TEST_F(MountTest, NamesShowRelativeEscapedAndMapBack) {
  ImageBuilder tree(512, 256);
  tree.dir("", "a").file("a", "a_b", "ab").file("a", "x_y", "whole").dir("a", "a_c").file("a_c", "a_c_d", "deep");
  tree.file("", "p/q", "slash").file("", "100%", "percent").file("", "q%25", "looks escaped");
  write_file(image, tree.build());
  {
    Mounted m(image, mnt);
    ASSERT_TRUE(m.up()) << m.log();
    EXPECT_EQ(sh("cd " + mnt + " && find . | sort").out,
              ".\n./100%\n./a\n./a/b\n./a/c\n./a/c/d\n./a/x_y\n./p%2Fq\n./q%2525\n");
    EXPECT_EQ(read_file(mnt + "/p%2Fq"), core::bytes_of("slash"));
    EXPECT_EQ(read_file(mnt + "/100%"), core::bytes_of("percent"));
    EXPECT_EQ(read_file(mnt + "/q%2525"), core::bytes_of("looks escaped"));
    EXPECT_EQ(read_file(mnt + "/a/x_y"), core::bytes_of("whole"));
    EXPECT_EQ(read_file(mnt + "/a/c/d"), core::bytes_of("deep"));
  }
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  write_file(mnt + "/a/u%2Fv", core::bytes_of("1"));
  write_file(mnt + "/50%", core::bytes_of("2"));
  write_file(mnt + "/r%2525", core::bytes_of("3"));
  EXPECT_TRUE(m.unmount()) << m.log();
  auto files = image_files(image);
  EXPECT_EQ(files["a_u/v"], core::bytes_of("1"));
  EXPECT_EQ(files["50%"], core::bytes_of("2"));
  EXPECT_EQ(files["r%25"], core::bytes_of("3"));
  expect_consistent();
}

// Host names with a '%' that starts no escape are QL names as they read:
// a tree holding them goes in and comes back out the same.
TEST_F(MountTest, BarePercentNamesCopyInAndOut) {
  for (const char* name : {"100%", "x%zz", "end%", "%", "a%2", "%%", "d%/in%dir"}) put(name, core::bytes_of(name));
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  Shell in = sh("rsync -a " + host + "/ " + mnt + "/");
  ASSERT_EQ(in.status, 0) << in.out;
  Shell out = sh("cp -r " + mnt + "/. " + dir.file("back") + " && diff -r " + host + " " + dir.file("back"));
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(sh("rsync -ai " + host + "/ " + mnt + "/").out, "");  // nothing left to send
  EXPECT_TRUE(m.unmount()) << m.log();
  auto files = image_files(image);
  EXPECT_EQ(files["x%zz"], core::bytes_of("x%zz"));
  EXPECT_EQ(files["d%_in%dir"], core::bytes_of("d%/in%dir"));
  expect_consistent();
}

// Two entries of one folder whose names show alike: the second shows under
// its whole full name, or with ~2 when that is taken too; each reads,
// writes and copies out as itself, and the names they show are taken.
TEST_F(MountTest, EntriesShowingOneNameAreAllReachable) {
  ImageBuilder tree(512, 256);
  tree.dir("", "a").file("a", "a_b", "first b").file("a", "b", "second b").file("a", "c", "first c");
  tree.file("a", "a_c", "second c");
  write_file(image, tree.build());
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_EQ(sh("cd " + mnt + "/a && ls").out, "a_c\nb\nb~2\nc\n");
  EXPECT_EQ(read_file(mnt + "/a/b"), core::bytes_of("first b"));
  EXPECT_EQ(read_file(mnt + "/a/b~2"), core::bytes_of("second b"));
  EXPECT_EQ(read_file(mnt + "/a/a_c"), core::bytes_of("second c"));
  Shell out = sh("cp -r " + mnt + "/a " + dir.file("back") + " && ls " + dir.file("back") + " | wc -l");
  EXPECT_EQ(out.out, "4\n");
  write_file(mnt + "/a/b~2", core::bytes_of("new second b"));
  errno = 0;
  EXPECT_EQ(::mkdir((mnt + "/a/b~2").c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::open((mnt + "/a/a_c").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(m.unmount()) << m.log();
  auto files = image_files(image);
  EXPECT_EQ(files["b"], core::bytes_of("new second b"));
  EXPECT_EQ(files["a_b"], core::bytes_of("first b"));
  expect_consistent();
}

// Regression: two slots of each folder pointed at one folder file, level
// after level, made the tree grow as 2 to the depth.
TEST_F(MountTest, FoldersSharingAFileAreReadOnce) {
  ImageBuilder tree(512, 256);
  std::string parent;
  for (int level = 0; level < 18; ++level) {
    std::string prefix = parent.empty() ? "" : parent + "_";
    tree.dir(parent, prefix + "a").dir(parent, prefix + "b");
    parent = prefix + "a";
  }
  std::vector<uint8_t> bytes = tree.build();
  parent.clear();
  for (int level = 0; level < 18; ++level) {
    std::string prefix = parent.empty() ? "" : parent + "_";
    const PlacedEntry &a = tree.entry(prefix + "a"), &b = tree.entry(prefix + "b");
    put32(bytes, b.slot_offset, a.length);
    put16(bytes, b.slot_offset + 58, a.groups[0]);
    parent = prefix + "a";
  }
  write_file(image, bytes);
  Mounted m(image, mnt);
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_EQ(sh("find " + mnt + " | wc -l").out, "37\n");  // each level: a, and b shown empty
}

}  // namespace
}  // namespace vaultix::test::mnt

namespace vaultix::test::mnt {
namespace {

// Two slots of one full name (damage vaultix-check reports): both read,
// and the second, whose contents a rewrite by name would miss, refuses
// one, the image untouched.
TEST_F(MountTest, ARepeatedFullNameReadsButIsNotRewritten) {
  ImageBuilder tree(512, 256);
  tree.file("", "dup", "first").file("", "dup", "second");
  write_file(image, tree.build());
  std::vector<uint8_t> before = read_file(image);
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_EQ(read_file(mnt + "/dup"), core::bytes_of("first"));
  EXPECT_EQ(read_file(mnt + "/dup~2"), core::bytes_of("second"));
  errno = 0;
  EXPECT_EQ(::open((mnt + "/dup~2").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(::truncate((mnt + "/dup~2").c_str(), 0), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(read_file(image), before);
}

}  // namespace
}  // namespace vaultix::test::mnt
