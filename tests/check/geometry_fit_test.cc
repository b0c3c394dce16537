// The header's geometry against the image at group sizes other than the
// damaged-image table's: a halved group size is found and set back, and
// every file reads back as built.
#include <gtest/gtest.h>

#include "check/check_fixture.h"
#include "support/image_builder.h"
#include "support/image_reader.h"

namespace vaultix::test::check {
namespace {

TEST(GeometryFit, AHalvedGroupSizeIsSetBackAndEveryFileKept) {
  TempDir dir;
  ImageBuilder t(1024, 64);
  t.scattered().file("", "a", std::string(3000, 'a')).dir("", "d").file("d", "d_b", std::string(1500, 'b'));
  std::vector<uint8_t> sound = t.build(), bytes = sound;
  put16(bytes, 34, 1);
  write_file(dir.file("disk.win"), bytes);

  RunResult r = run_check({"disk.win"}, dir.path());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "header: group size 1 sector does not fit the image; 2 sectors fit\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;

  RunResult y = run_check({"-y", "disk.win"}, dir.path());
  EXPECT_EQ(y.status, 1) << y.out;
  EXPECT_NE(y.out.find("repair: header: group size set to 2 sectors\n"), std::string::npos) << y.out;
  expect_clean_check(dir.path(), "disk.win");
  std::vector<uint8_t> after = read_file(dir.file("disk.win"));
  // Only the header changed: the group size back, one more access.
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 64, after.end()), std::vector<uint8_t>(sound.begin() + 64, sound.end()));
  EXPECT_EQ(be16(after, 34), 2);
  for (const char* name : {"a", "d_b"}) {
    RunResult c = core::session(dir.file("disk.win"), std::string("cat ") + name + "\n", false);
    EXPECT_EQ(c.out, Image(sound).content(name) + kEom) << name;
  }
}

}  // namespace
}  // namespace vaultix::test::check
