// Files that outlive their names: a descriptor open on a file that another
// process removes or replaces goes on reading, writing and fstat-ing it
// until the last close, and its groups come back then (or, after a crash,
// through vaultix-check's repair).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "mount/mount_fixture.h"

namespace vaultix::test::mnt {
namespace {

uint64_t free_groups(const std::string& mnt) {
  struct statvfs st{};
  return statvfs(mnt.c_str(), &st) == 0 ? st.f_bfree : 0;
}

// The groups come back at the release, which the kernel sends after the
// close returns.
bool free_becomes(const std::string& mnt, uint64_t want) {
  return Mounted::wait_until([&] { return free_groups(mnt) == want; }, 2000);
}

std::vector<uint8_t> pread_all(int fd, size_t n, off_t at) {
  std::vector<uint8_t> got(n);
  ssize_t r = ::pread(fd, got.data(), n, at);
  got.resize(r < 0 ? 0 : static_cast<size_t>(r));
  return got;
}

enum class NameLoss { kRemoved, kReplaced };

const char* name_of(NameLoss loss) { return loss == NameLoss::kRemoved ? "Removed" : "Replaced"; }
void PrintTo(NameLoss loss, std::ostream* os) { *os << name_of(loss); }

class NameLossTest : public MountTest, public ::testing::WithParamInterface<NameLoss> {};

TEST_P(NameLossTest, OpenFileReadsWritesAndStatsUntilItsLastClose) {
  bool replaced = GetParam() == NameLoss::kReplaced;
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  const std::string path = mnt + "/f";
  uint64_t before = free_groups(mnt);
  write_file(path, pattern(3000, 1));  // under 4 KB: a file the page cache reads whole
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint64_t held = free_groups(mnt);
  if (replaced) {
    write_file(mnt + "/g", core::bytes_of("new"));
    ASSERT_EQ(::rename((mnt + "/g").c_str(), path.c_str()), 0);
  } else {
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
  EXPECT_EQ(sh("ls -a " + mnt).out, replaced ? ".\n..\nf\n" : ".\n..\n");
  if (replaced) {
    EXPECT_EQ(read_file(path), core::bytes_of("new"));
  }

  struct stat st{};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 3000);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(pread_all(fd, 4000, 0), pattern(3000, 1));
  std::vector<uint8_t> more = pattern(5000, 2);
  ASSERT_EQ(::pwrite(fd, more.data(), more.size(), 3000), 5000);
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 8000);
  EXPECT_EQ(pread_all(fd, 5000, 3000), more);
  // Its groups stay in use while it is open: the old ones and its growth.
  EXPECT_LT(free_groups(mnt), held - (replaced ? 1 : 0));

  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(free_becomes(mnt, before - (replaced ? 1 : 0))) << free_groups(mnt);
  EXPECT_TRUE(m.unmount()) << m.log();
  if (replaced) {
    EXPECT_EQ(ql_file("f"), core::bytes_of("new"));
  } else {
    EXPECT_EQ(listing().find("f "), std::string::npos) << listing();
  }
  expect_consistent();
}

INSTANTIATE_TEST_SUITE_P(Mount, NameLossTest, ::testing::Values(NameLoss::kRemoved, NameLoss::kReplaced),
                         [](const auto& loss) { return name_of(loss.param); });

TEST_F(MountTest, ScratchFileOpenedThenUnlinkedWorksAndLeavesNothing) {
  if (sh("command -v python3").status != 0) GTEST_SKIP() << "needs python3";
  const std::string script = dir.file("scratch.py");
  write_file(script, core::bytes_of("import os, sys, tempfile\n"
                                    "data = os.urandom(200000)\n"
                                    "with tempfile.TemporaryFile(dir=sys.argv[1]) as f:\n"
                                    "    f.write(data)\n"
                                    "    f.flush()\n"
                                    "    f.seek(0)\n"
                                    "    assert f.read() == data\n"
                                    "    assert os.fstat(f.fileno()).st_size == len(data)\n"
                                    "    assert os.listdir(sys.argv[1]) == []\n"
                                    "print('ok')\n"));
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  uint64_t before = free_groups(mnt);
  Shell py = sh("python3 " + script + " " + mnt);
  EXPECT_EQ(py.out, "ok\n");
  EXPECT_TRUE(free_becomes(mnt, before)) << free_groups(mnt);
  EXPECT_TRUE(m.unmount()) << m.log();
  expect_consistent();
}

// What the manual says a crash leaves: the removed file's chain, in no
// directory, which the repair keeps as a file in lostfound.
TEST_F(MountTest, CrashWithARemovedFileOpenLeavesALostChainTheRepairGivesBack) {
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  write_file(mnt + "/f", pattern(3000, 1));
  int fd = ::open((mnt + "/f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::unlink((mnt + "/f").c_str()), 0);
  m.end_with(SIGKILL);
  ::close(fd);

  RunResult check = run_vaultix({.args = {image}, .program = check_binary()});
  EXPECT_EQ(check.status, 4) << check.out;
  EXPECT_NE(check.out.find("lost chain"), std::string::npos) << check.out;
  RunResult repair = run_vaultix({.args = {"-y", image}, .program = check_binary()});
  EXPECT_EQ(repair.status, 1) << repair.out;
  EXPECT_NE(listing().find("lostfound_"), std::string::npos);
  expect_consistent();
}

}  // namespace
}  // namespace vaultix::test::mnt
