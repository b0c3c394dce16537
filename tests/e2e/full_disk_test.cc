// Filling an image to its last group with mkdir and wr. When no free group
// is left in the middle of a command the program ends with "Disk is
// full!" and status 0, and the image must be as it was before that
// command: every group taken given back in order, the header written once,
// every earlier entry intact and the new one absent.
//
// A 1 MB image has 2038 free groups of 512 bytes. A big file fills most of
// it first, so only a few commands are needed to reach the last group.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support/e2e_session.h"
#include "support/image_reader.h"
#include "support/image_check.h"
#include "support/posix_only.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

using namespace core;

constexpr time_t kStamp = 981173106;

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    format_with_binary(image, 1, "Test");
    write_host(dir.file("small"), std::string(100, 's'), kStamp);
  }

  // A file of exactly `groups` groups with its header area.
  void big_file(const std::string& name, size_t groups) {
    std::string bytes(groups * 512 - 64, 'B');
    for (size_t k = 0; k < bytes.size(); k += 97) bytes[k] = static_cast<char>(k / 97);
    write_host(dir.file(name), bytes, kStamp);
  }
  RunResult run(const std::string& input, const std::string& prefix = "") {
    return session(image, input, true, {.cwd = dir.path(), .shell_prefix = prefix});
  }
  Image img() const { return Image::load(image); }

  // The failing command must leave the free chain, the map and every entry
  // as `before`, with the header written once more.
  void expect_as_before(const Image& before) {
    Image after = img();
    ASSERT_EQ(after.bytes().size(), before.bytes().size());
    for (size_t k = 0; k < 64; ++k) {
      if (k == 30 || k == 31) continue;
      EXPECT_EQ(after.bytes()[k], before.bytes()[k]) << "header byte " << k;
    }
    EXPECT_EQ(after.access_count(), before.access_count() + 1);
    EXPECT_EQ(after.free_chain(), before.free_chain());
    EXPECT_TRUE(after.map() == before.map()) << "the map changed";
    EXPECT_EQ(tree_text(after), tree_text(before));
    ImageCheck c = check_image_file(image);
    EXPECT_TRUE(c.problems.empty()) << c.summary();
  }

  TempDir dir;
  std::string image = dir.file("a.win");
};

std::string mkdirs(int from, int to, const std::string& prefix = "d") {
  std::string s;
  for (int k = from; k <= to; ++k) s += "mkdir " + prefix + std::to_string(k) + "\n";
  return s;
}

// 8 groups left: six directories fill the root's first group, the seventh
// takes a group and one more for the root, and the eighth finds none.
TEST_F(FullDisk, MkdirUntilNoGroupIsLeft) {
  big_file("big", 2030);
  std::vector<uint8_t> start = read_file(image);
  RunResult r = run("wr big\n" + mkdirs(1, 20));
  EXPECT_EQ(r.out, quiet_lines(8));
  EXPECT_EQ(r.err, "Disk is full!\n");
  EXPECT_EQ(r.status, 0);
  std::vector<uint8_t> one_go = read_file(image);

  write_file(image, start);
  ASSERT_EQ(run("wr big\n" + mkdirs(1, 7)).err, "");
  Image before = img();
  ASSERT_EQ(before.free_groups(), 0);
  r = run("mkdir d8\nls\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Disk is full!\n");
  EXPECT_EQ(r.status, 0);
  expect_as_before(before);
  EXPECT_FALSE(img().find("d8").has_value());
  EXPECT_EQ(img().bytes(), one_go);
}

// One group left and the root full: the new directory's group is taken,
// then the root cannot grow.
TEST_F(FullDisk, MkdirWhoseParentCannotGrow) {
  big_file("big", 2031);
  ASSERT_EQ(run("wr big\n" + mkdirs(1, 6)).err, "");
  Image before = img();
  ASSERT_EQ(before.free_groups(), 1);
  RunResult r = run("mkdir d7\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Disk is full!\n");
  EXPECT_EQ(r.status, 0);
  expect_as_before(before);
  EXPECT_FALSE(img().find("d7").has_value());
  EXPECT_EQ(img().root_length(), 512u);
}

// The same inside a subdirectory, whose own slot would record the growth.
TEST_F(FullDisk, MkdirWhoseSubdirectoryCannotGrow) {
  big_file("big", 2029);
  ASSERT_EQ(run("wr big\nmkdir p\ncd p\n" + mkdirs(1, 7, "x")).err, "");
  Image before = img();
  ASSERT_EQ(before.free_groups(), 1);
  ASSERT_EQ(before.find("p")->length, 512u);
  RunResult r = run("cd p\nmkdir x8\n");
  EXPECT_EQ(r.out, kEom);
  EXPECT_EQ(r.err, "Disk is full!\n");
  EXPECT_EQ(r.status, 0);
  expect_as_before(before);
  EXPECT_FALSE(img().find("p_x8").has_value());
}

// 142 groups left after the big file: small files of one group each, and
// the root growing at every eighth slot, run out exactly when the root must
// grow for the 127th small file.
TEST_F(FullDisk, WrOfSmallFilesUntilTheRootCannotGrow) {
  big_file("big", 1896);
  std::string fill = "wr big\n";
  for (int k = 1; k <= 200; ++k) fill += "wr small s" + std::to_string(k) + "\n";
  std::vector<uint8_t> start = read_file(image);
  RunResult r = run(fill);
  EXPECT_EQ(r.out, quiet_lines(127));
  EXPECT_EQ(r.err, "Disk is full!\n");
  EXPECT_EQ(r.status, 0);
  std::vector<uint8_t> one_go = read_file(image);

  write_file(image, start);
  fill = "wr big\n";
  for (int k = 1; k <= 126; ++k) fill += "wr small s" + std::to_string(k) + "\n";
  ASSERT_EQ(run(fill).err, "");
  Image before = img();
  ASSERT_EQ(before.free_groups(), 1);
  r = run("wr small s127\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Disk is full!\n");
  expect_as_before(before);
  EXPECT_FALSE(img().find("s127").has_value());
  EXPECT_EQ(img().content("s126"), std::string(100, 's'));
  // Data written into the groups given back may differ; nothing else does.
  EXPECT_EQ(Image(one_go).map(), img().map());
  EXPECT_EQ(tree_text(Image(one_go)), tree_text(img()));
}

// A file of two groups passes the room check with two free groups, but the
// root then needs a third; the free chain is scrambled first, so the order
// in which groups go back shows.
TEST_F(FullDisk, WrOfTwoGroupFileGivesBackBothInOrder) {
  big_file("big", 2030);
  big_file("mid", 4);
  write_host(dir.file("two"), std::string(959, '2'), kStamp);
  // mid's four groups go back d, c, b, a; s5 and s6 then take d and c.
  ASSERT_EQ(run("wr big\nwr mid\n" + std::string("wr small s1\nwr small s2\nwr small s3\nwr small s4\n") +
                "rm mid\nwr small s5\nwr small s6\n")
                .err,
            "");
  Image before = img();
  ASSERT_EQ(before.free_groups(), 2);
  ASSERT_EQ(before.tree().size(), 7u);
  std::vector<uint16_t> free = before.free_chain();
  ASSERT_EQ(free.size(), 2u);
  ASSERT_GT(free[0], free[1]);  // not in ascending order
  RunResult r = run("wr two\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Disk is full!\n");
  EXPECT_EQ(r.status, 0);
  expect_as_before(before);
  EXPECT_FALSE(img().find("two").has_value());
}

// A FIFO has no size to check room against: the copy runs out of groups in
// the middle of the file, after taking every free group.
TEST_F(FullDisk, WrFromFifoLargerThanFreeSpace) {
#ifdef _WIN32
  VAULTIX_POSIX_ONLY("a FIFO");
#else
  big_file("big", 1990);
  big_file("mid", 6);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  big_file("payload", 101);
  ASSERT_EQ(run("wr big\nwr mid\nwr small s1\nrm mid\n").err, "");
  Image before = img();
  ASSERT_EQ(before.free_groups(), 2038 - 1990 - 1);
  // The writer lets go of the output pipes first, and gives up after a
  // while should the FIFO never be opened for reading.
  RunResult r = run("wr fifo stream\n",
                    "(exec >/dev/null 2>&1 </dev/null; timeout 20 sh -c 'cat payload > fifo') &");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Disk is full!\n");
  EXPECT_EQ(r.status, 0);
  expect_as_before(before);
  EXPECT_FALSE(img().find("stream").has_value());
#endif
}

}  // namespace
}  // namespace vaultix::test
