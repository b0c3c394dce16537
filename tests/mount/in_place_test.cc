// Writes that cost what they change: a write into a file changes the
// groups it lands in and no others, an append takes only the groups it
// adds, a truncate gives back what it cuts, and a stop between the writes
// leaves a clean image with the file as it was last flushed.
#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <set>

#include "mount/mount_fixture.h"

namespace vaultix::test::mnt {
namespace {

constexpr size_t kFileBytes = 300000;

uint64_t free_groups(const std::string& mnt) {
  struct statvfs st{};
  return statvfs(mnt.c_str(), &st) == 0 ? st.f_bfree : 0;
}

// The groups whose bytes differ between two images of one size.
std::set<size_t> changed_groups(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t gb) {
  std::set<size_t> groups;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) groups.insert(i / gb);
  return groups;
}

class InPlaceTest : public MountTest {
 protected:
  // A file `f` of kFileBytes, written through the mount and unmounted.
  void SetUp() override {
    MountTest::SetUp();
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    write_file(mnt + "/f", pattern(kFileBytes, 1));
    ASSERT_TRUE(m.unmount()) << m.log();
    before = read_file(image);
  }

  // Groups the header, the map and the root directory lie in: what every
  // change may touch.
  std::set<size_t> bookkeeping_groups(const Image& img) const {
    size_t gb = img.group_bytes();
    std::set<size_t> groups{img.offset_of(img.root_group(), 0) / gb};
    for (size_t g = 0; g <= (64 + 2 * size_t{img.total_groups()} - 1) / gb; ++g) groups.insert(g);
    return groups;
  }

  std::vector<uint8_t> before;
};

TEST_F(InPlaceTest, SmallWriteChangesOnlyTheGroupItLandsIn) {
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    int fd = ::open((mnt + "/f").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "XYZ", 3, 100000), 3);
    EXPECT_EQ(::fsync(fd), 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_TRUE(m.unmount()) << m.log();
  }
  std::vector<uint8_t> after = read_file(image);
  Image img(after);
  size_t gb = img.group_bytes();
  uint16_t first = img.find("f")->first_group;
  EXPECT_EQ(first, Image(before).find("f")->first_group);  // the same chain, not a new copy
  // Besides that group, at most the header and the slot (its date) change.
  std::set<size_t> changed = changed_groups(before, after, gb);
  changed.erase(0);
  changed.erase(img.slot_offset("f") / gb);
  EXPECT_EQ(changed, std::set<size_t>{img.offset_of(first, 64 + 100000) / gb});
  std::vector<uint8_t> content = pattern(kFileBytes, 1);
  std::copy_n("XYZ", 3, content.begin() + 100000);
  EXPECT_EQ(ql_file("f"), content);
  expect_consistent();
}

TEST_F(InPlaceTest, AppendsTakeOnlyTheGroupsTheyAdd) {
  constexpr size_t kAppends = 20, kPiece = 1000;
  std::vector<uint8_t> content = pattern(kFileBytes, 1);
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    uint64_t start = free_groups(mnt);
    for (size_t i = 0; i < kAppends; ++i) {
      std::vector<uint8_t> piece = pattern(kPiece, static_cast<uint8_t>(i + 2));
      int fd = ::open((mnt + "/f").c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(kPiece));
      ASSERT_EQ(::close(fd), 0);
      content.insert(content.end(), piece.begin(), piece.end());
    }
    size_t gb = Image(before).group_bytes();
    auto groups_of = [&](size_t bytes) { return (bytes + 64 + gb - 1) / gb; };
    EXPECT_EQ(start - free_groups(mnt), groups_of(content.size()) - groups_of(kFileBytes));
    EXPECT_TRUE(m.unmount()) << m.log();
  }
  std::vector<uint8_t> after = read_file(image);
  Image img(after);
  std::vector<uint16_t> old_chain = Image(before).chain(Image(before).find("f")->first_group);
  std::vector<uint16_t> chain = img.chain(img.find("f")->first_group);
  ASSERT_GT(chain.size(), old_chain.size());
  EXPECT_TRUE(std::equal(old_chain.begin(), old_chain.end(), chain.begin()));
  // Of the old groups only the last, where the first append began, changed.
  std::set<size_t> allowed = bookkeeping_groups(img);
  allowed.insert(chain.begin() + static_cast<ptrdiff_t>(old_chain.size()) - 1, chain.end());
  for (size_t g : changed_groups(before, after, img.group_bytes())) EXPECT_EQ(allowed.count(g), 1u) << "group " << g;
  EXPECT_EQ(ql_file("f"), content);
  expect_consistent();
}

// As wr makes it: data that ends in an XTcc trailer is an executable, and
// one whose new end is no trailer is a plain file again.
TEST_F(InPlaceTest, AnAppendedTrailerMakesAnExecutableAndCuttingItOffUndoesIt) {
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  std::string trailer = xtcc(4096);
  int fd = ::open((mnt + "/f").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, trailer.data(), trailer.size()), 8);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(sh("getfattr --absolute-names --only-values -n user.ql.dataspace " + mnt + "/f").out, "4096");
  EXPECT_EQ(sh("stat -c %s " + mnt + "/f").out, std::to_string(kFileBytes + 8) + "\n");  // no second trailer
  ASSERT_EQ(::truncate((mnt + "/f").c_str(), kFileBytes), 0);
  EXPECT_EQ(sh("getfattr --absolute-names --only-values -n user.ql.type " + mnt + "/f").out, "0");
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(ql_file("f"), pattern(kFileBytes, 1));
  expect_consistent();
}

TEST_F(InPlaceTest, TruncateGivesBackWhatItCutsAndGrowthReadsAsZeros) {
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  size_t gb = Image(before).group_bytes();
  uint64_t start = free_groups(mnt);
  ASSERT_EQ(::truncate((mnt + "/f").c_str(), 1000), 0);
  EXPECT_EQ(free_groups(mnt) - start, (kFileBytes + 64 + gb - 1) / gb - (1000 + 64 + gb - 1) / gb);
  // The cut group's old bytes do not come back when the file grows again.
  ASSERT_EQ(::truncate((mnt + "/f").c_str(), 3000), 0);
  std::vector<uint8_t> content = pattern(1000, 1);
  content.resize(3000, 0);
  EXPECT_EQ(read_file(mnt + "/f"), content);
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(ql_file("f"), content);
  expect_consistent();
}

// Data goes in before the length that shows it: a daemon killed after
// growing writes but before their flush leaves a clean image holding the
// file as it was.
TEST_F(InPlaceTest, CrashBeforeTheFlushLeavesACleanImageAndTheOldFile) {
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  int fd = ::open((mnt + "/f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> more = pattern(50000, 7);
  ASSERT_EQ(::pwrite(fd, more.data(), more.size(), kFileBytes), static_cast<ssize_t>(more.size()));
  m.end_with(SIGKILL);
  ::close(fd);
  EXPECT_EQ(ql_file("f"), pattern(kFileBytes, 1));
  expect_consistent();
}

TEST_F(InPlaceTest, GrowthTheDiskCannotHoldIsRefusedAndWritesNothing) {
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  size_t gb = Image(before).group_bytes();
  write_file(mnt + "/fill", pattern((free_groups(mnt) - 4) * gb - 64, 3));
  int fd = ::open((mnt + "/f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "edit", 4, 10), 4);
  uint64_t start = free_groups(mnt);
  ASSERT_EQ(start, 4u);
  std::vector<uint8_t> more(10 * gb, 'x');  // one request
  errno = 0;
  EXPECT_EQ(::pwrite(fd, more.data(), more.size(), kFileBytes), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(kFileBytes + 10 * gb)), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(free_groups(mnt), start);
  EXPECT_EQ(::close(fd), 0);
  EXPECT_TRUE(m.unmount()) << m.log();
  std::vector<uint8_t> content = pattern(kFileBytes, 1);
  std::copy_n("edit", 4, content.begin() + 10);
  EXPECT_EQ(ql_file("f"), content);
  expect_consistent();
}

}  // namespace
}  // namespace vaultix::test::mnt
