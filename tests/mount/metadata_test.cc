// What stat and the extended attributes tell of entries, through a real
// mount: folder sizes and dates that follow the image and survive a
// remount, QL's whole date range, and user.ql.* as backup tools set,
// replace and remove them.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "mount/mount_fixture.h"

namespace vaultix::test::mnt {
namespace {

int64_t mtime_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t{st.st_mtime} : -1;
}

uint64_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : ~uint64_t{0};
}

std::string value_of(const std::string& path, const char* name) {
  return sh(std::string("getfattr --absolute-names --only-values -n ") + name + " " + path + " 2>&1").out;
}

// A folder's size is its directory file after the header area, 64 bytes a
// slot, as vaultix's listing gives it: it grows with each new entry while
// mounted, a removal leaves its slot, and a remount shows the same.
TEST_F(MountTest, FolderSizesFollowTheirEntriesAndAgreeWithARemount) {
  std::map<std::string, uint64_t> seen;
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    ASSERT_EQ(::mkdir((mnt + "/d").c_str(), 0755), 0);
    EXPECT_EQ(size_of(mnt + "/d"), 0u);
    EXPECT_EQ(size_of(mnt), 64u);
    for (int i = 0; i < 12; ++i) write_file(mnt + "/d/f" + std::to_string(i), core::bytes_of("x"));
    ASSERT_EQ(::mkdir((mnt + "/e").c_str(), 0755), 0);
    ASSERT_EQ(::unlink((mnt + "/d/f3").c_str()), 0);
    EXPECT_EQ(size_of(mnt + "/d"), 12u * 64);
    EXPECT_EQ(size_of(mnt), 2u * 64);
    for (const char* rel : {"", "/d", "/e"}) seen[rel] = size_of(mnt + rel);
  }
  Mounted m(image, mnt);
  ASSERT_TRUE(m.up()) << m.log();
  for (const auto& [rel, size] : seen) EXPECT_EQ(size_of(mnt + rel), size) << "folder '" << rel << "'";
  EXPECT_NE(listing().find("d                                          768       (Directory)"), std::string::npos)
      << listing();
  EXPECT_TRUE(m.unmount());
  expect_consistent();
}

// A folder made through the mount is dated as it is made; one without a
// date (vaultix's mkdir leaves it 0) and the root show the image file's
// date. A date set on the root holds for the mount, so a second rsync -a
// finds nothing to do.
TEST_F(MountTest, FolderAndRootDatesAreSensibleAndHold) {
  ASSERT_EQ(run_vaultix({.args = {"-w", "-c", "mkdir old", image}}).err, "");
  int64_t image_date = mtime_of(image);
  make_host_tree();
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_EQ(mtime_of(mnt), image_date);
  EXPECT_EQ(mtime_of(mnt + "/old"), image_date);
  int64_t before = std::time(nullptr);
  ASSERT_EQ(::mkdir((mnt + "/new").c_str(), 0755), 0);
  EXPECT_GE(mtime_of(mnt + "/new"), before);
  EXPECT_LE(mtime_of(mnt + "/new"), std::time(nullptr));

  ASSERT_EQ(sh("touch -d @1000000000 " + mnt).status, 0);
  EXPECT_EQ(mtime_of(mnt), 1000000000);
  Shell first = sh("rsync -a " + host + "/ " + mnt + "/");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(mtime_of(mnt), mtime_of(host));
  Shell again = sh("rsync -ai --no-perms " + host + "/ " + mnt + "/");  // modes follow the QL type
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(m.unmount()) << m.log();
  expect_consistent();
}

// QL dates run unsigned from 1961 to early 2097; a date outside goes to
// the nearest end, on files and folders, and reads back after a remount.
TEST_F(MountTest, DatesCoverQlsRangeAndClampOutsideIt) {
  constexpr int64_t kFirst = -283996800;  // 1961-01-01 00:00:00 UTC
  constexpr int64_t kLast = 4010970495;   // 2097-02-06 06:28:15 UTC
  struct Row {
    const char* what;
    int64_t set, shown;
  };
  const Row rows[] = {
      {"2040", 2222121600, 2222121600},  {"1969", -1, -1},         {"1961", kFirst, kFirst},
      {"2097", kLast, kLast},            {"2150", 5680281600, kLast}, {"1950", -631152000, kFirst},
  };
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    ASSERT_EQ(::mkdir((mnt + "/d").c_str(), 0755), 0);
    for (const Row& row : rows) {
      std::string f = mnt + "/f" + row.what;
      write_file(f, core::bytes_of(row.what));
      ASSERT_EQ(sh("touch -d @" + std::to_string(row.set) + " " + f).status, 0) << row.what;
      EXPECT_EQ(mtime_of(f), row.shown) << row.what;
    }
    ASSERT_EQ(sh("touch -d @5680281600 " + mnt + "/d").status, 0);
    EXPECT_EQ(mtime_of(mnt + "/d"), kLast);
  }
  Mounted m(image, mnt);
  ASSERT_TRUE(m.up()) << m.log();
  for (const Row& row : rows) EXPECT_EQ(mtime_of(mnt + "/f" + row.what), row.shown) << row.what << " remounted";
  EXPECT_EQ(mtime_of(mnt + "/d"), kLast);
  EXPECT_TRUE(m.unmount());
  expect_consistent();
}

// A folder keeps its type and dataspace: setting the values it has
// succeeds, another is refused, a removal changes nothing. XATTR_CREATE
// finds an attribute there, XATTR_REPLACE one that is not.
TEST_F(MountTest, FolderAttributesTakeTheirOwnValuesOnly) {
  put("plain", pattern(50, 4));
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  ASSERT_EQ(::mkdir((mnt + "/d").c_str(), 0755), 0);
  ASSERT_EQ(sh("cp " + host + "/plain " + mnt + "/").status, 0);
  for (const std::string& folder : {mnt + "/d", mnt}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(value_of(folder, "user.ql.type"), "255");
    EXPECT_EQ(sh("setfattr -n user.ql.type -v 255 " + folder).status, 0);
    EXPECT_EQ(sh("setfattr -n user.ql.dataspace -v 0 " + folder).status, 0);
    EXPECT_EQ(::setxattr(folder.c_str(), "user.ql.type", "0", 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::setxattr(folder.c_str(), "user.ql.dataspace", "512", 3, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(sh("setfattr -x user.ql.type " + folder + " && setfattr -x user.ql.dataspace " + folder).status, 0);
    EXPECT_EQ(value_of(folder, "user.ql.type"), "255");
  }
  std::string plain = mnt + "/plain";
  EXPECT_EQ(::setxattr(plain.c_str(), "user.ql.type", "0", 1, XATTR_CREATE), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::setxattr(plain.c_str(), "user.ql.dataspace", "512", 3, XATTR_REPLACE), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(::removexattr(plain.c_str(), "user.ql.dataspace"), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(::setxattr(plain.c_str(), "user.ql.type", "2", 1, XATTR_REPLACE), 0);
  EXPECT_EQ(value_of(plain, "user.ql.type"), "2");
  EXPECT_TRUE(m.unmount()) << m.log();
  expect_consistent();
}

// A new dataspace shows in what a read gives, whether the trailer is added
// on reading or stored at the data's end, and vaultix copies the same out;
// removing the attributes leaves what the bytes say.
TEST_F(MountTest, DataspaceReachesTheTrailerAndRemovalLeavesWhatTheBytesSay) {
  put("stored", with_trailer(pattern(100, 2), 4096));
  put("added", pattern(60, 3));
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  ASSERT_EQ(sh("cp " + host + "/stored " + host + "/added " + mnt + "/").status, 0);
  std::string stored = mnt + "/stored", added = mnt + "/added";
  ASSERT_EQ(sh("setfattr -n user.ql.type -v 1 " + added + " && setfattr -n user.ql.dataspace -v 4096 " + added).status,
            0);
  EXPECT_EQ(read_file(added), with_trailer(pattern(60, 3), 4096));  // read once: the kernel keeps it
  EXPECT_EQ(read_file(stored), with_trailer(pattern(100, 2), 4096));
  for (const std::string& f : {stored, added})
    EXPECT_EQ(sh("setfattr -n user.ql.dataspace -v 8192 " + f).status, 0) << f;
  EXPECT_EQ(read_file(added), with_trailer(pattern(60, 3), 8192));
  EXPECT_EQ(read_file(stored), with_trailer(pattern(100, 2), 8192));
  EXPECT_EQ(value_of(stored, "user.ql.dataspace"), "8192");
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(ql_file("stored"), with_trailer(pattern(100, 2), 8192));
  EXPECT_EQ(ql_file("added"), with_trailer(pattern(60, 3), 8192));

  Mounted again(image, mnt, {"-w"});
  ASSERT_TRUE(again.up()) << again.log();
  EXPECT_EQ(sh("setfattr -x user.ql.type " + stored + " && setfattr -x user.ql.dataspace " + added).status, 0);
  EXPECT_EQ(value_of(stored, "user.ql.dataspace"), "8192");  // its bytes end in a trailer
  EXPECT_EQ(value_of(added, "user.ql.type"), "0");
  EXPECT_EQ(read_file(added), pattern(60, 3));
  EXPECT_TRUE(again.unmount()) << again.log();
  expect_consistent();
}

// A backup through the host and back, as rsync -aX makes and restores it:
// into a fresh image every type, dataspace and byte comes back. A host
// tree without the attributes goes in too, its executables kept.
TEST_F(MountTest, RsyncWithAttributesRoundTripsIntoAFreshImage) {
  make_host_tree();
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    Shell in = sh("rsync -aX " + host + "/ " + mnt + "/");
    ASSERT_EQ(in.status, 0) << in.out;
    ASSERT_EQ(sh("setfattr -n user.ql.type -v 3 " + mnt + "/notes.txt").status, 0);
  }
  std::string backup = dir.file("backup"), fresh = dir.file("fresh.win");
  core::format_with_binary(fresh, 2);
  {
    Mounted m(image, mnt);
    ASSERT_TRUE(m.up()) << m.log();
    Shell out = sh("rsync -aX " + mnt + "/ " + backup + "/");
    ASSERT_EQ(out.status, 0) << out.out;
  }
  EXPECT_EQ(value_of(backup + "/notes.txt", "user.ql.type"), "3");
  Mounted m(fresh, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  Shell back = sh("rsync -aX " + backup + "/ " + mnt + "/");
  EXPECT_EQ(back.status, 0) << back.out;
  EXPECT_EQ(sh("rsync -aXi --no-perms " + backup + "/ " + mnt + "/").out, "");
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(run_vaultix({.args = {"-c", "lslr", fresh}}).out, listing());
  EXPECT_EQ(image_files(fresh), image_files(image));
  expect_consistent();
  image = fresh;
  expect_consistent();
}

}  // namespace
}  // namespace vaultix::test::mnt
