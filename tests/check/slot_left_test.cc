// A slot in a directory group that another directory still holds after the
// repair (no free group for a copy) is left alone: the repair says so, and
// prints no line for a change it did not make.
#include <gtest/gtest.h>

#include <functional>

#include "check/check_fixture.h"
#include "support/image_builder.h"

namespace vaultix::test::check {
namespace {

// A full image (no free group): directory a's second group holds the slot
// of a_long; b's first group links on into that group, so a and b share it.
// b's own second group holds a byte, so it is kept, not freed.
struct SharedDirGroup {
  ImageBuilder t{512, 16};
  std::vector<uint8_t> bytes;
  uint64_t slot = 0;

  SharedDirGroup() {
    t.dir("", "a");
    for (int i = 0; i < 7; ++i) t.blank("a");
    t.file("a", "a_long", "x").dir("", "b");
    for (int i = 0; i < 8; ++i) t.blank("b");
    t.file("", "filler", std::string(512 * 8 - 64, 'f'));
    bytes = t.build();
    slot = t.entry("a_long").slot_offset;
    const PlacedEntry& a = t.entry("a");
    const PlacedEntry& b = t.entry("b");
    put16(bytes, ImageBuilder::map_offset(b.groups[0]), a.groups[1]);
    bytes[uint64_t{b.groups[1]} * 512 + 100] = 1;
  }
};

struct SlotCase {
  std::string name;
  std::function<void(std::vector<uint8_t>&, uint64_t slot)> hurt;  // a repair a_long's slot needs
  std::string problems;  // every line the check prints before the repair's
  // The repair lines: a_long is read through a and through b, and both
  // paths leave its slot alone.
  std::string repairs;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SlotLeft : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotLeft, IsReportedLeftAndNotWritten) {
  SharedDirGroup f;
  GetParam().hurt(f.bytes, f.slot);
  TempDir dir;
  write_file(dir.file("disk.win"), f.bytes);
  RunResult r = run_check({"-y", "disk.win"}, dir.path());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string& problems = GetParam().problems;
  std::string left;
  for (size_t at = 0, end; (end = problems.find('\n', at)) != std::string::npos; at = end + 1)
    if (problems.compare(at, 9, "warning: ") != 0) left += "left: " + problems.substr(at, end + 1 - at);
  EXPECT_EQ(r.out, problems + "repair: b: shared groups left: too few free groups\n" + GetParam().repairs +
                       "repair: lost chains left: no free group\n" + left +
                       "disk.win: 3 files, 3 directories, 16/16 groups in use, 0 free\n");
  std::vector<uint8_t> after = read_file(dir.file("disk.win"));
  ASSERT_EQ(after.size(), f.bytes.size());
  auto at = static_cast<std::ptrdiff_t>(f.slot);
  EXPECT_TRUE(std::equal(after.begin() + at, after.begin() + at + 64, f.bytes.begin() + at));
}

INSTANTIATE_TEST_SUITE_P(
    SharedDirGroup, SlotLeft,
    testing::Values(SlotCase{"NameLength", [](auto& b, uint64_t s) { put16(b, s + 14, 200); },
                             "a_long: name length 200 above 36\n"
                             "b: group 4 also in a\n"
                             "a_long: name length 200 above 36\n"
                             "warning: a_long: name does not begin with b_\n"
                             "a_long: group 5 also in a_long\n"
                             "lost chain at group 7: 1 group reached by no entry\n"
                             "a_long: name also used by an entry of a\n",
                             "repair: a_long: slot left: its directory shares group 4 with b\n"
                             "repair: a_long: slot left: its directory shares group 4 with a\n"
                             "repair: a_long: shared groups left: too few free groups\n"},
                    SlotCase{"LengthBeyondItsChain", [](auto& b, uint64_t s) { put32(b, s, 5000); },
                             "a_long: length 5000, chain holds 1 group (512 bytes)\n"
                             "b: group 4 also in a\n"
                             "warning: a_long: name does not begin with b_\n"
                             "a_long: group 5 also in a_long\n"
                             "a_long: length 5000, chain holds 1 group (512 bytes)\n"
                             "lost chain at group 7: 1 group reached by no entry\n"
                             "a_long: name also used by an entry of a\n",
                             "repair: a_long: slot left: its directory shares group 4 with b\n"
                             "repair: a_long: shared groups left: too few free groups\n"
                             "repair: a_long: slot left: its directory shares group 4 with a\n"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vaultix::test::check
