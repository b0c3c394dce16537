// An image file cut shorter by another program while a session has it
// open: what lies past the new end reads as zeros, as it would for a session
// that opened the file after the cut, and nothing crashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_session.h"
#include "support/image_reader.h"
#include "support/run_vaultix.h"
#include "support/posix_only.h"

namespace vaultix::test {
namespace {

using namespace core;

TEST(ShrunkImage, WhatIsPastTheNewEndReadsAsZeros) {
  VAULTIX_POSIX_ONLY("POSIX commands (cat, sh, truncate) behind `shell` and `|`");
  TempDir dir;
  std::string image = dir.file("a.win");
  format_with_binary(image, 1, "Test");
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 23);
  write_host(dir.file("big"), big, 981173106);
  write_host(dir.file("small"), "hello\n", 981173106);
  RunResult setup = session(image, "wr big\nmkdir d\nwr small d_small\n", true, {.cwd = dir.path()});
  ASSERT_EQ(setup.err, "");

  Image before = Image::load(image);
  std::optional<Slot> d = before.find("d"), b = before.find("big");
  ASSERT_TRUE(d && b);
  size_t cut = size_t{d->first_group} * before.group_bytes() / 4096 * 4096;  // d's group is gone
  ASSERT_GT(cut, size_t{b->first_group} * before.group_bytes());
  std::string big_after = big;
  for (size_t i = 0; i < big.size(); ++i)
    if (before.offset_of(b->first_group, 64 + i) >= cut) big_after[i] = '\0';

  RunResult r = session(
      image, "lslr\nshell truncate -s " + std::to_string(cut) + " " + image + "\nlslr\ncat d_small\ncat big\n",
      true, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Not found\n");
  std::vector<std::string> out = core::split_eom(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  std::string small_line = file_line("d_small", 6, 981173106);
  ASSERT_NE(out[0].find(small_line), std::string::npos) << out[0];
  std::string listed_after = out[0];
  listed_after.erase(listed_after.find(small_line), small_line.size());
  EXPECT_EQ(out[1], "");
  EXPECT_EQ(out[2], listed_after) << "d's slots read as blank";
  EXPECT_EQ(out[3], "");
  EXPECT_TRUE(out[4] == big_after) << "big reads as zeros from the cut on";
  EXPECT_NE(big_after, big) << "the cut reaches into big";
}

}  // namespace
}  // namespace vaultix::test
