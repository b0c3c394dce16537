// What a mount refuses, each with its errno, and the image whole after:
// a full disk, names too long or filed elsewhere by QL's rules, folders
// not empty, a read-only mount, a damaged image; and the image's lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "mount/mount_fixture.h"
#include "support/numbered.h"

namespace vaultix::test::mnt {
namespace {

// The errno of a call that should fail (0 when it succeeded).
template <typename Call>
int failure(Call call) {
  errno = 0;
  return call() < 0 ? errno : 0;
}

int create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  return fd < 0 ? -1 : ::close(fd);
}

// Writes `bytes` to a new or existing file; the errno of the first failing
// step (the write or the close), or 0.
int write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  int err = 0;
  if (::write(fd, bytes.data(), bytes.size()) < 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

TEST_F(MountTest, NamesAndFoldersRefusedAsVaultixRefusesThem) {
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  ASSERT_EQ(::mkdir((mnt + "/a").c_str(), 0755), 0);
  ASSERT_EQ(create(mnt + "/a/f"), 0);
  ASSERT_EQ(create(mnt + "/p_q"), 0);
  const std::string name36(36, 'n');
  struct Case {
    const char* what;
    int (*call)(const std::string& mnt);
    int err;
  };
  const Case cases[] = {
      {"37 characters", [](const std::string& d) { return create(d + "/" + std::string(37, 'n')); }, ENAMETOOLONG},
      {"37 with the folder", [](const std::string& d) { return create(d + "/a/" + std::string(35, 'n')); },
       ENAMETOOLONG},
      {"QL files a_x into a", [](const std::string& d) { return create(d + "/a_x"); }, EINVAL},
      // It would show as x%2Fy and a.b: never found again by the name made.
      {"a lower-case escape", [](const std::string& d) { return create(d + "/x%2fy"); }, EINVAL},
      {"an escape not needed", [](const std::string& d) { return create(d + "/a%2Eb"); }, EINVAL},
      {"a %25 not needed", [](const std::string& d) { return create(d + "/50%25"); }, EINVAL},
      {"rename to an escape not needed",
       [](const std::string& d) { return ::rename((d + "/p_q").c_str(), (d + "/p%2Eq").c_str()); }, EINVAL},
      {"mkdir over a file's prefix", [](const std::string& d) { return ::mkdir((d + "/p").c_str(), 0755); },
       EEXIST},
      {"mkdir of a taken name", [](const std::string& d) { return ::mkdir((d + "/a").c_str(), 0755); }, EEXIST},
      {"rmdir not empty", [](const std::string& d) { return ::rmdir((d + "/a").c_str()); }, ENOTEMPTY},
      {"rename to 37", [](const std::string& d) { return ::rename((d + "/a").c_str(), (d + "/" + std::string(35, 'b')).c_str()); },
       ENAMETOOLONG},
      {"rename into itself", [](const std::string& d) { return ::rename((d + "/a").c_str(), (d + "/a/b").c_str()); },
       EINVAL},
      {"rename a folder over a file", [](const std::string& d) { return ::rename((d + "/a").c_str(), (d + "/p_q").c_str()); },
       ENOTDIR},
      {"unlink of nothing", [](const std::string& d) { return ::unlink((d + "/none").c_str()); }, ENOENT},
      // QL has no entries for these.
      {"a symbolic link", [](const std::string& d) { return ::symlink("p_q", (d + "/s").c_str()); }, EPERM},
      {"a hard link", [](const std::string& d) { return ::link((d + "/p_q").c_str(), (d + "/h").c_str()); }, EPERM},
      {"a FIFO", [](const std::string& d) { return ::mkfifo((d + "/fifo").c_str(), 0644); }, EPERM},
      {"a device file", [](const std::string& d) { return ::mknod((d + "/dev").c_str(), S_IFCHR | 0644, makedev(1, 3)); },
       EPERM},
  };
  for (const Case& c : cases) EXPECT_EQ(failure([&] { return c.call(mnt); }), c.err) << c.what;
  EXPECT_EQ(create(mnt + "/" + name36), 0);  // 36 is still a name
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(listing().find("a_x"), std::string::npos);
  expect_consistent();
}

TEST_F(MountTest, FullDiskRefusedWithOldContentsWhole) {
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  ASSERT_EQ(write_whole(mnt + "/keep", pattern(3000, 5)), 0);
  struct statvfs st;
  ASSERT_EQ(statvfs(mnt.c_str(), &st), 0);
  size_t too_big = (st.f_bfree + 8) * st.f_bsize;
  EXPECT_EQ(write_whole(mnt + "/keep", pattern(too_big, 6)), ENOSPC);
  EXPECT_EQ(write_whole(mnt + "/big", pattern(too_big, 6)), ENOSPC);
  EXPECT_EQ(read_file(mnt + "/keep"), pattern(3000, 5));
  // "big" is there, empty, since its create. Filled to the last group, the
  // image takes no new folder, nor a rewrite that grows.
  ASSERT_EQ(statvfs(mnt.c_str(), &st), 0);
  size_t fill = st.f_bfree * st.f_bsize - 64;
  EXPECT_EQ(write_whole(mnt + "/big", pattern(fill, 7)), 0);
  ASSERT_EQ(statvfs(mnt.c_str(), &st), 0);
  EXPECT_EQ(st.f_bfree, 0u);
  EXPECT_EQ(failure([&] { return ::mkdir((mnt + "/d").c_str(), 0755); }), ENOSPC);
  EXPECT_EQ(write_whole(mnt + "/keep", pattern(3600, 8)), ENOSPC);
  EXPECT_EQ(read_file(mnt + "/keep"), pattern(3000, 5));
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(ql_file("keep"), pattern(3000, 5));
  EXPECT_EQ(ql_file("big"), pattern(fill, 7));
  expect_consistent();
}

TEST_F(MountTest, ReadOnlyMountRefusesEveryWrite) {
  put("f", core::bytes_of("data"));
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_EQ(sh("cp " + host + "/f " + mnt + "/ && mkdir " + mnt + "/d").status, 0);
  }
  std::vector<uint8_t> before = read_file(image);
  Mounted m(image, mnt);
  ASSERT_TRUE(m.up()) << m.log();
  std::string f = mnt + "/f";
  EXPECT_EQ(failure([&] { return ::open(f.c_str(), O_WRONLY); }), EROFS);
  EXPECT_EQ(failure([&] { return create(mnt + "/new"); }), EROFS);
  EXPECT_EQ(failure([&] { return ::mkdir((mnt + "/e").c_str(), 0755); }), EROFS);
  EXPECT_EQ(failure([&] { return ::unlink(f.c_str()); }), EROFS);
  EXPECT_EQ(failure([&] { return ::rmdir((mnt + "/d").c_str()); }), EROFS);
  EXPECT_EQ(failure([&] { return ::rename(f.c_str(), (mnt + "/g").c_str()); }), EROFS);
  EXPECT_EQ(failure([&] { return ::truncate(f.c_str(), 0); }), EROFS);
  EXPECT_EQ(read_file(f), core::bytes_of("data"));
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(read_file(image), before);
}

TEST_F(MountTest, DamagedImageReadsButRefusesWritesWithEio) {
  put("f", core::bytes_of("data"));
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_EQ(sh("cp " + host + "/f " + mnt + "/").status, 0);
  }
  std::vector<uint8_t> bytes = read_file(image);
  put16(bytes, 44, be16(bytes, 42) + 1);  // more free groups than groups
  write_file(image, bytes);
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_EQ(read_file(mnt + "/f"), core::bytes_of("data"));
  EXPECT_EQ(failure([&] { return create(mnt + "/new"); }), EIO);
  EXPECT_EQ(failure([&] { return ::unlink((mnt + "/f").c_str()); }), EIO);
  EXPECT_EQ(failure([&] { return ::mkdir((mnt + "/d").c_str(), 0755); }), EIO);
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_NE(m.log().find("run vaultix-check"), std::string::npos) << m.log();
  EXPECT_EQ(read_file(image), bytes);
}

// Started with standard error closed, the daemon must not hold the image
// as descriptor 2: its log lines (here the damage notice) would be written
// over the header.
TEST_F(MountTest, LogLinesToAClosedStandardErrorNeverLandInTheImage) {
  std::vector<uint8_t> bytes = read_file(image);
  put16(bytes, 44, be16(bytes, 42) + 1);  // more free groups than groups
  write_file(image, bytes);
  Mounted m(image, mnt, {"-w"}, true, RLIM_INFINITY, true);
  ASSERT_TRUE(m.up());
  EXPECT_EQ(failure([&] { return create(mnt + "/new"); }), EIO);
  EXPECT_TRUE(m.unmount());
  EXPECT_EQ(read_file(image), bytes);
}

TEST_F(MountTest, HostWriteErrorIsEioAndTheDaemonRunsOn) {
  const size_t half = fs::file_size(image) / 2;
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_EQ(write_whole(mnt + "/fill", pattern(half, 2)), 0);  // the first half of the groups
  }
  // No byte past 0.6 of the image can be written: the next file's groups
  // run past it, while its contents still fit the daemon's temporary file.
  Mounted m(image, mnt, {"-w"}, true, half * 6 / 5);
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_EQ(write_whole(mnt + "/big", pattern(half / 2, 1)), EIO);
  EXPECT_EQ(read_file(mnt + "/fill"), pattern(half, 2));
  EXPECT_EQ(::rmdir((mnt + "/none").c_str()), -1);  // still answering
  EXPECT_TRUE(m.unmount()) << m.log();
  // What stopped half-way may have lost groups, never more.
  ImageCheck check = check_image_file(image);
  EXPECT_TRUE(check.problems.empty() || check.only_lost_groups()) << check.summary();
  EXPECT_EQ(ql_file("fill"), pattern(half, 2));
}

// SIGTERM, SIGINT and SIGHUP end the mount in order (what was written is in
// the image, the folder unmounted): a normal end, status 0.
TEST_F(MountTest, ASignalEndsTheMountInOrderWithStatus0) {
  put("f", pattern(5000, 1));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    std::string name = numbered("f", signal);
    ASSERT_EQ(sh("cp " + host + "/f " + mnt + "/" + name).status, 0);
    EXPECT_TRUE(m.end_with(signal)) << m.log();
    EXPECT_FALSE(is_mounted(mnt));
    EXPECT_EQ(image_files(image)[name], pattern(5000, 1));
  }
  expect_consistent();
}

TEST_F(MountTest, SecondWriterWaitsForTheMountAndSaysSo) {
  Mounted first(image, mnt, {"-w"});
  ASSERT_TRUE(first.up()) << first.log();
  std::string mnt2 = mnt + "2";
  fs::create_directory(mnt2);
  Mounted second(image, mnt2, {"-w"}, false);
  EXPECT_TRUE(Mounted::wait_until([&] { return !second.log().empty(); }, 3000));
  EXPECT_EQ(second.log(), "Waiting for " + image + ": in use by another program\n");
  EXPECT_FALSE(second.up());
  EXPECT_TRUE(first.unmount());
  EXPECT_TRUE(Mounted::wait_until([&] { return second.up(); }, 3000));
  EXPECT_TRUE(second.unmount()) << second.log();
}

TEST_F(MountTest, VaultixSessionWaitsForAWritableMountThenRuns) {
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  ASSERT_EQ(::mkdir((mnt + "/docs").c_str(), 0755), 0);
  // The mount is let go only once the session has said it waits for it;
  // a session that never says so is killed after a few quiet seconds.
  bool unmounted = false;
  RunOptions o{.args = {"-w", "-c", "ls", image}, .idle_limit_ms = 10000};
  o.on_err = [&](const std::string& err) {
    if (unmounted || err.find("Waiting for") == std::string::npos) return;
    unmounted = true;
    EXPECT_TRUE(m.unmount()) << m.log();
  };
  RunResult r = run_vaultix(o);
  EXPECT_TRUE(unmounted) << "the session did not wait: " << r.err;
  EXPECT_EQ(r.err, "Waiting for " + image + ": in use by another program\n");
  EXPECT_NE(r.out.find("docs"), std::string::npos) << r.out;
  expect_consistent();
}

}  // namespace
}  // namespace vaultix::test::mnt
