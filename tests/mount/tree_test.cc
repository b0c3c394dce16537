// Whole trees through a mount: copied in and out with cp -r and rsync,
// looked at with the host's tools, moved, removed, edited in place.
#include <fcntl.h>
#include <unistd.h>

#include "mount/mount_fixture.h"

namespace vaultix::test::mnt {
namespace {

TEST_F(MountTest, TreeCopiedInMatchesVaultixAndCopiesBackOut) {
  make_host_tree();
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    Shell cp = sh("cp -r " + host + "/. " + mnt + "/");
    EXPECT_EQ(cp.status, 0) << cp.out;
    EXPECT_TRUE(m.unmount()) << m.log();
  }
  auto want = host_files(host);
  EXPECT_EQ(image_files(image), want);
  // vaultix itself sees the same: names, types, and bytes as cp writes them.
  std::string lslr = listing();
  for (const auto& [name, bytes] : want) {
    EXPECT_NE(lslr.find(name), std::string::npos) << name;
    if (name.find(' ') == std::string::npos) {  // a name vaultix can be given on its command line
      EXPECT_EQ(ql_file(name), bytes) << name;
    }
  }
  EXPECT_NE(lslr.find("bin_prog"), std::string::npos);
  expect_consistent();

  Mounted ro(image, mnt);
  ASSERT_TRUE(ro.up()) << ro.log();
  Shell back = sh("cp -r " + mnt + "/. " + dir.file("back") + " && diff -r " + host + " " + dir.file("back"));
  EXPECT_EQ(back.status, 0) << back.out;
}

TEST_F(MountTest, AnImageBuiltFromATreeMountsAsThatTree) {
  make_host_tree();
  std::remove(image.c_str());
  RunResult made = run_vaultix({.args = {host, image}, .program = VAULTIX_MKIMAGE_BINARY});
  ASSERT_EQ(made.status, 0) << made.err;
  Mounted m(image, mnt);
  ASSERT_TRUE(m.up()) << m.log();
  Shell back = sh("cp -r " + mnt + "/. " + dir.file("back") + " && diff -r " + host + " " + dir.file("back"));
  EXPECT_EQ(back.status, 0) << back.out;
  EXPECT_EQ(sh("getfattr --absolute-names --only-values -n user.ql.dataspace " + mnt + "/bin/prog").out, "8192");
}

TEST_F(MountTest, RsyncInAndOutAndHostTools) {
  make_host_tree();
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  Shell in = sh("rsync -a " + host + "/ " + mnt + "/");
  ASSERT_EQ(in.status, 0) << in.out;
  Shell out = sh("rsync -a " + mnt + "/ " + dir.file("back") + "/ && diff -r " + host + " " + dir.file("back"));
  EXPECT_EQ(out.status, 0) << out.out;

  EXPECT_EQ(sh("cd " + mnt + " && find . -type f | wc -l").out,
            std::to_string(host_files(host).size()) + "\n");
  EXPECT_EQ(sh("du -s " + mnt + " >/dev/null").status, 0);
  // The executable: its size counts the trailer, its mode says it runs.
  EXPECT_EQ(sh("stat -c \"%s %A\" " + mnt + "/bin/prog").out, "3008 -rwxr-xr-x\n");
  EXPECT_EQ(sh("stat -c \"%s %A\" " + mnt + "/notes.txt").out, "6 -rw-r--r--\n");
  EXPECT_EQ(sh("getfattr --absolute-names -d " + mnt + "/bin/prog").out,
            "# file: " + mnt + "/bin/prog\nuser.ql.dataspace=\"8192\"\nuser.ql.type=\"1\"\n\n");
  // Labels, capabilities and ACLs are unsupported, not merely absent, so
  // ls -l stops asking for them after one file; its listing still works.
  for (const char* name : {"security.selinux", "security.capability", "system.posix_acl_access"})
    EXPECT_NE(sh(std::string("getfattr -n ") + name + " " + mnt + "/bin/prog 2>&1").out.find("Operation not supported"),
              std::string::npos)
        << name;
  EXPECT_EQ(sh("ls -l " + mnt + "/bin/prog | cut -c1-10").out, "-rwxr-xr-x\n");
  // rsync -a kept the host dates.
  EXPECT_EQ(sh("stat -c %Y " + mnt + "/src/deep/more/x.bas").out,
            sh("stat -c %Y " + host + "/src/deep/more/x.bas").out);
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(image_files(image), host_files(host));
  expect_consistent();
}

TEST_F(MountTest, MovesRenameEveryNameBelowAndRmRemovesTrees) {
  make_host_tree();
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  ASSERT_EQ(sh("cp -r " + host + "/. " + mnt + "/").status, 0);
  Shell mv = sh("cd " + mnt + " && mv notes.txt src/n.txt && mv src bin/s && mv bin/prog bin/p2");
  EXPECT_EQ(mv.status, 0) << mv.out;
  EXPECT_EQ(sh("cat " + mnt + "/bin/s/n.txt").out, "hello\n");
  Shell rm = sh("rm -r " + mnt + "/ql");
  EXPECT_EQ(rm.status, 0) << rm.out;
  // Over an existing file, as rsync puts its temporary copies in place.
  Shell over = sh("mv " + mnt + "/bin/s/n.txt " + mnt + "/empty");
  EXPECT_EQ(over.status, 0) << over.out;
  EXPECT_TRUE(m.unmount()) << m.log();

  auto files = image_files(image);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"bin_p2", "bin_s_deep_more_x.bas", "empty"}));
  EXPECT_EQ(files["empty"], core::bytes_of("hello\n"));
  EXPECT_EQ(files["bin_s_deep_more_x.bas"], pattern(2000, 3));
  EXPECT_EQ(ql_file("bin_p2"), with_trailer(pattern(3000, 9), 8192));
  EXPECT_NE(listing().find("bin_s_deep_more"), std::string::npos);
  expect_consistent();
}

TEST_F(MountTest, EditInPlaceAndTruncate) {
  put("data", pattern(5000, 1));
  put("prog", with_trailer(pattern(100, 2), 512));
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  ASSERT_EQ(sh("cp " + host + "/data " + host + "/prog " + mnt + "/").status, 0);

  int fd = ::open((mnt + "/data").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "XYZ", 3, 4000), 3);
  ASSERT_EQ(pwrite(fd, "end", 3, 6000), 3);  // past the end: a hole of zeros
  EXPECT_EQ(::close(fd), 0);
  std::vector<uint8_t> want = pattern(5000, 1);
  std::copy_n("XYZ", 3, want.begin() + 4000);
  want.resize(6000, 0);
  want.insert(want.end(), {'e', 'n', 'd'});
  EXPECT_EQ(read_file(mnt + "/data"), want);

  // Editing an executable keeps it one: its trailer comes back with it.
  fd = ::open((mnt + "/prog").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "!", 1, 0), 1);
  EXPECT_EQ(::close(fd), 0);

  EXPECT_EQ(sh("truncate -s 100 " + mnt + "/data").status, 0);
  EXPECT_EQ(sh("stat -c %s " + mnt + "/data").out, "100\n");
  EXPECT_TRUE(m.unmount()) << m.log();

  want.resize(100);
  EXPECT_EQ(ql_file("data"), want);
  std::vector<uint8_t> prog = with_trailer(pattern(100, 2), 512);
  prog[0] = '!';
  EXPECT_EQ(ql_file("prog"), prog);
  auto snapshot = tree_snapshot(read_file(image));
  EXPECT_EQ(be16(std::vector<uint8_t>(snapshot["prog"].slot.begin(), snapshot["prog"].slot.end()), 4), 1);
  expect_consistent();
}

TEST_F(MountTest, NoTrailerShowsStoredBytesAndSetfattrMakesAnExecutable) {
  put("prog", with_trailer(pattern(100, 2), 512));
  put("plain", pattern(50, 4));
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_TRUE(m.up()) << m.log();
    ASSERT_EQ(sh("cp " + host + "/prog " + host + "/plain " + mnt + "/").status, 0);
  }
  Mounted m(image, mnt, {"-w", "-o", "notrailer"});
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_EQ(read_file(mnt + "/prog"), with_trailer(pattern(100, 2), 512));  // stored with its trailer
  Shell set = sh("setfattr -n user.ql.type -v 1 " + mnt + "/plain && setfattr -n user.ql.dataspace -v 4096 " +
                 mnt + "/plain && getfattr --absolute-names --only-values -n user.ql.dataspace " + mnt + "/plain");
  EXPECT_EQ(set.out, "4096");
  EXPECT_EQ(read_file(mnt + "/plain"), pattern(50, 4));  // no trailer shown
  // Rewritten without a trailer, it stays an executable.
  ASSERT_EQ(sh("printf abc > " + mnt + "/plain").status, 0);
  EXPECT_EQ(sh("getfattr --absolute-names --only-values -n user.ql.dataspace " + mnt + "/plain").out, "4096");
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(ql_file("plain"), with_trailer(core::bytes_of("abc"), 4096));
  expect_consistent();
}

TEST_F(MountTest, UmaskTakesBitsOffTheModesOfTheQlTypes) {
  put("prog", with_trailer(pattern(10, 2), 64));
  put("d/plain", pattern(10, 3));
  {
    Mounted m(image, mnt, {"-w"});
    ASSERT_EQ(sh("cp -r " + host + "/. " + mnt + "/").status, 0);
  }
  Mounted m(image, mnt, {"-o", "umask=027"});
  ASSERT_TRUE(m.up()) << m.log();
  EXPECT_EQ(sh("cd " + mnt + " && stat -c \"%a %n\" prog d d/plain").out, "750 prog\n750 d\n640 d/plain\n");
}

}  // namespace
}  // namespace vaultix::test::mnt

namespace vaultix::test::mnt {
namespace {

// The bytes of `path` read in pieces of `piece` bytes, each a pread of its
// own: short pieces cross group boundaries and end inside the trailer.
std::vector<uint8_t> read_in_pieces(const std::string& path, size_t piece) {
  std::vector<uint8_t> out;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  std::vector<uint8_t> buf(piece);
  for (ssize_t got; (got = ::pread(fd, buf.data(), piece, static_cast<off_t>(out.size()))) > 0;)
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  ::close(fd);
  return out;
}

}  // namespace

// Files of many groups and of one give the same bytes in any pieces (across
// group boundaries, ending inside the trailer), and after a rewrite in the
// same mount the kernel's kept cache gives the new bytes, not the old.
TEST_F(MountTest, BigAndSmallFilesReadWholeInPiecesAndAfterARewrite) {
  core::format_with_binary(image, 16);
  std::vector<uint8_t> big = with_trailer(pattern((5u << 20) + 999, 4), 4096);
  std::vector<uint8_t> small = with_trailer(pattern(3000, 5), 256);
  put("big", big);
  put("small", small);
  Mounted m(image, mnt, {"-w"});
  ASSERT_TRUE(m.up()) << m.log();
  ASSERT_EQ(sh("cp " + host + "/big " + host + "/small " + mnt + "/").status, 0);
  for (const auto& [name, bytes] : {std::pair{"big", &big}, std::pair{"small", &small}}) {
    for (size_t piece : {size_t{1} << 20, size_t{4093}, size_t{5}})
      EXPECT_EQ(read_in_pieces(mnt + "/" + name, piece), *bytes) << name << " in pieces of " << piece;
  }
  std::vector<uint8_t> big2 = with_trailer(pattern((5u << 20) - 77, 6), 8192);
  std::vector<uint8_t> small2 = pattern(2000, 7);
  put("big", big2);
  put("small", small2);
  ASSERT_EQ(sh("cp " + host + "/big " + host + "/small " + mnt + "/").status, 0);
  EXPECT_EQ(read_file(mnt + "/big"), big2);
  EXPECT_EQ(read_file(mnt + "/small"), small2);
  EXPECT_EQ(read_in_pieces(mnt + "/big", 777777), big2);
  EXPECT_TRUE(m.unmount()) << m.log();
  EXPECT_EQ(ql_file("big"), big2);
  expect_consistent();
}

}  // namespace vaultix::test::mnt
