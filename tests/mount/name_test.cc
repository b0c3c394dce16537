// QL names as host names: relative to their folder, whole where they do not
// begin with it, '/' and '%' escaped, and both ways.
#include "mount/mount_fixture.h"

namespace vaultix::test::mnt {
namespace {

TEST_F(MountTest, NamesShowRelativeEscapedAndMapBack) {
  ImageBuilder tree(512, 256);
  tree.dir("", "a").file("a", "a_b", "ab").file("a", "x_y", "whole").dir("a", "a_c").file("a_c", "a_c_d", "deep");
  tree.file("", "p/q", "slash").file("", "100%", "percent");
  write_file(image, tree.build());
  {
    Mounted m(image, mnt);
    ASSERT_TRUE(m.up()) << m.log();
    EXPECT_EQ(sh("cd " + mnt + " && find . | sort").out,
              ".\n./100%25\n./a\n./a/b\n./a/c\n./a/c/d\n./a/x_y\n./p%2Fq\n");
    EXPECT_EQ(read_file(mnt + "/p%2Fq"), core::bytes_of("slash"));
    EXPECT_EQ(read_file(mnt + "/100%25"), core::bytes_of("percent"));
    EXPECT_EQ(read_file(mnt + "/a/x_y"), core::bytes_of("whole"));
    EXPECT_EQ(read_file(mnt + "/a/c/d"), core::bytes_of("deep"));
  }
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  write_file(mnt + "/a/u%2Fv", core::bytes_of("1"));
  write_file(mnt + "/50%25", core::bytes_of("2"));
  EXPECT_TRUE(m.unmount()) << m.log();
  auto files = image_files(image);
  EXPECT_EQ(files["a_u/v"], core::bytes_of("1"));
  EXPECT_EQ(files["50%"], core::bytes_of("2"));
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
