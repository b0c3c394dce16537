// Which bytes read as a directory file, and the directory name its slots'
// full names imply: what decides whether a lost chain is put back as a
// directory, and under which name.
#include "check/dir_shape.h"

#include <gtest/gtest.h>

#include "support/image_builder.h"

namespace vaultix::test::check {
namespace {

using vaultix::check::dir_shape;
using vaultix::check::DirShape;

Geometry geometry() {
  Geometry g;
  g.group_bytes = 512;
  g.total_groups = 64;
  g.header_groups = 1;
  g.file_size = 512 * 64;
  return g;
}

DirShape shape_of(const std::vector<SlotDesc>& slots) {
  std::vector<uint8_t> bytes = dir_file(slots);
  return dir_shape(bytes.data(), bytes.size(), geometry());
}

struct NameCase {
  std::string name;
  std::vector<std::string> entries;
  std::string implied;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ImpliedName : public testing::TestWithParam<NameCase> {};

TEST_P(ImpliedName, IsTheCommonPartUpToItsLastUnderscore) {
  std::vector<SlotDesc> slots;
  uint16_t g = 5;
  for (const std::string& n : GetParam().entries) slots.push_back({n, 100, 0, g++});
  slots.push_back(blank_slot());
  DirShape s = shape_of(slots);
  EXPECT_TRUE(s.sound);
  EXPECT_EQ(s.implied_name(), GetParam().implied);
  EXPECT_EQ(s.extent, 64 * (GetParam().entries.size() + 1));
}

INSTANTIATE_TEST_SUITE_P(Names, ImpliedName,
                         testing::Values(NameCase{"FileAndDeeperEntry", {"a_x", "a_b_c"}, "a"},
                                         NameCase{"OneDeepEntry", {"a_b_c"}, "a_b"},
                                         NameCase{"SharedLettersNoDirectory", {"ab_x", "a_y"}, ""},
                                         NameCase{"NameWithoutUnderscore", {"x"}, ""},
                                         NameCase{"NoEntries", {}, ""}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(DirShape, TellsAFileFromADamagedDirectory) {
  // A text file's bytes: lengths and groups no entry could have.
  std::vector<uint8_t> text(512, 'r');
  DirShape file = dir_shape(text.data(), text.size(), geometry());
  EXPECT_FALSE(file.sound);
  EXPECT_GT(file.garbage, file.plausible);

  // A directory with a slot whose length was cut below 64: not sound (it
  // is no directory to put back as it is), but plausible through and
  // through, so its type is trusted.
  DirShape dir = shape_of({{"d_a", 10, 0, 5}, {"d_b", 300, 0, 6}});
  EXPECT_FALSE(dir.sound);
  EXPECT_EQ(dir.garbage, 0u);
  EXPECT_EQ(dir.plausible, 2u);
  EXPECT_TRUE(dir.names_begin_with("d"));
  EXPECT_FALSE(dir.names_begin_with("e"));
}

}  // namespace
}  // namespace vaultix::test::check
