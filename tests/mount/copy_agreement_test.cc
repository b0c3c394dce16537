// vaultix-copy and a mount store a host tree alike: the same tree copied
// into the same fresh image both ways gives the same image bytes, so a
// user may pick either tool and get an image the other would have made.
#include <sys/time.h>

#include <algorithm>
#include <utility>

#include "mount/mount_fixture.h"

namespace vaultix::test::mnt {
namespace {

constexpr time_t kFileDate = 981173106;    // 2001-02-03 04:05:06 UTC
constexpr time_t kFolderDate = 1262401445;  // 2010-01-02 03:04:05 UTC
// Groups of 1024 bytes, so that no folder of the tree grows past its first
// group: a mount makes a file's entry when the file is created, before any
// of its data, while vaultix-copy (as wr) takes the data's groups first, so
// a folder that grows gets its next group at another place.
constexpr int kMegabytes = 32;
constexpr size_t kGroupData = 1024 - 64;    // a file of exactly one group

void set_date(const fs::path& p, time_t date) {
  timeval times[2] = {{date, 0}, {date, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0) << p;
}

// The paths below `root`, relative, in the order vaultix-copy creates them:
// by full QL name, so a folder comes before its contents.
std::vector<fs::path> in_creation_order(const fs::path& root) {
  std::vector<std::pair<std::string, fs::path>> named;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    fs::path rel = fs::relative(e.path(), root);
    std::string name = rel.string();
    std::replace(name.begin(), name.end(), '/', '_');
    named.emplace_back(name, rel);
  }
  std::sort(named.begin(), named.end());
  std::vector<fs::path> paths;
  for (auto& [name, rel] : named) paths.push_back(std::move(rel));
  return paths;
}

// The image with its access count (bytes 30-31) cleared: it counts header
// writes, and a mount writes the header at other moments than a copy does.
std::vector<uint8_t> image_bytes_but_access_count(const std::string& path) {
  std::vector<uint8_t> bytes = read_file(path);
  if (bytes.size() >= 32) bytes[30] = bytes[31] = 0;
  return bytes;
}

class CopyAgreementTest : public MountTest {
 protected:
  // The fixture's tree (nested folders, an executable, an empty file, the
  // real QL files) and files of one group and of one byte more, at fixed
  // dates, folders at another date than files.
  void make_dated_tree() {
    make_host_tree();
    put("groups/one", pattern(kGroupData, 11));
    put("groups/one_more", pattern(kGroupData + 1, 12));
    put("groups/run", with_trailer(pattern(kGroupData - 8, 13), 512));
    for (const fs::path& rel : in_creation_order(host))
      if (!fs::is_directory(fs::path(host) / rel)) set_date(fs::path(host) / rel, kFileDate);
    for (const fs::path& rel : in_creation_order(host))
      if (fs::is_directory(fs::path(host) / rel)) set_date(fs::path(host) / rel, kFolderDate);
  }

  // Copies the host tree into the mount entry by entry in vaultix-copy's
  // order, keeping every date as cp -a does (a folder's after its contents).
  void copy_through_mount() {
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    std::vector<fs::path> folders;
    for (const fs::path& rel : in_creation_order(host)) {
      fs::path from = fs::path(host) / rel, to = fs::path(mnt) / rel;
      if (fs::is_directory(from)) {
        ASSERT_TRUE(fs::create_directory(to)) << to;
        folders.push_back(rel);
      } else {
        ASSERT_TRUE(fs::copy_file(from, to)) << to;
        set_date(to, kFileDate);
      }
    }
    for (const fs::path& rel : folders) set_date(fs::path(mnt) / rel, kFolderDate);
    EXPECT_TRUE(m.unmount()) << m.log();
  }
};

TEST_F(CopyAgreementTest, ATreeCopiedInWithVaultixCopyOrThroughAMountGivesTheSameImage) {
  core::format_with_binary(image, kMegabytes);
  make_dated_tree();
  std::string copied = dir.file("copied.win");
  fs::copy_file(image, copied);

  std::vector<std::string> args{"-r", "-i", copied};
  for (const auto& e : fs::directory_iterator(host)) args.push_back(e.path().string());
  args.push_back("::");
  RunResult r = run_vaultix({.args = args, .program = VAULTIX_COPY_BINARY});
  ASSERT_EQ(r.status, 0) << r.err;
  copy_through_mount();

  EXPECT_EQ(image_files(image), host_files(host));
  EXPECT_TRUE(image_bytes_but_access_count(image) == image_bytes_but_access_count(copied))
      << "through the mount:\n" << listing() << "through vaultix-copy:\n"
      << run_vaultix({.args = {"-c", "lslr", copied}}).out;
  expect_consistent();
}

}  // namespace
}  // namespace vaultix::test::mnt
