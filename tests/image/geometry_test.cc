// Image layout rules: which headers can be used, where header and map end,
// which groups hold data and which lie inside the file.
#include "image/geometry.h"

#include <gtest/gtest.h>

namespace vaultix::test {
namespace {

struct HeaderCase {
  uint32_t sectors_per_group, total_groups;
  HeaderUse use;
};

TEST(Geometry, HeaderUse) {
  const HeaderCase cases[] = {
      {1, 1, HeaderUse::kUsable},         {127, 65535, HeaderUse::kUsable},
      {0, 10, HeaderUse::kBadGroupSize},  {128, 10, HeaderUse::kBadGroupSize},
      {0, 0, HeaderUse::kBadGroupSize},  // the group size is judged first
      {4, 0, HeaderUse::kNoGroups},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sectors_per_group << " sectors, " << c.total_groups << " groups");
    EXPECT_EQ(header_use(c.sectors_per_group, c.total_groups), c.use);
    EXPECT_EQ(usable_header(c.sectors_per_group, c.total_groups), c.use == HeaderUse::kUsable);
  }
}

struct LayoutCase {
  uint32_t group_bytes, total_groups;
  uint32_t first_data;  // fewest groups that hold header and map
  uint32_t format;      // what format links as the header chain
};

TEST(Geometry, FirstDataGroupAndFormatHeaderGroups) {
  const LayoutCase cases[] = {
      {512, 1, 1, 2},
      {512, 224, 1, 2},      // 64 + 448 bytes: exactly one group
      {512, 225, 2, 2},      // two bytes over
      {512, 2048, 9, 9},     // a 1 MB image
      {512, 256, 2, 2},      // the map alone fills group 0
      {2048, 33280, 33, 34}, // format keeps one group more than needed
      {65024, 65535, 3, 4},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.group_bytes << " bytes a group, " << c.total_groups << " groups");
    EXPECT_EQ(first_data_group(c.group_bytes, c.total_groups), c.first_data);
    EXPECT_EQ(header_groups(c.group_bytes, c.total_groups), c.format);
  }
}

struct DataCase {
  uint32_t group_bytes, total_groups;
  uint16_t group;
  bool data;
};

TEST(Geometry, DataGroups) {
  const DataCase cases[] = {
      {512, 64, 0, false},  {512, 64, 1, true},   {512, 64, 63, true},  {512, 64, 64, false},
      {512, 225, 1, false}, {512, 225, 2, true},  {512, 64, 65535, false},
      {0, 64, 5, false},  // no header read yet
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << " of " << c.total_groups << " x " << c.group_bytes);
    EXPECT_EQ(is_data_group(c.group_bytes, c.total_groups, group_no(c.group)), c.data);
  }
}

TEST(Geometry, GroupsInsideTheFile) {
  Geometry geo{.group_bytes = 512, .total_groups = 10, .header_groups = 2, .file_size = 1536};
  EXPECT_FALSE(geo.is_data(1));
  EXPECT_TRUE(geo.is_data(2));
  EXPECT_TRUE(geo.is_data(9));
  EXPECT_FALSE(geo.is_data(10));
  EXPECT_TRUE(geo.in_file(2));   // ends exactly at the file's end
  EXPECT_FALSE(geo.in_file(3));  // the file ends before it
  geo.file_size = 1535;
  EXPECT_FALSE(geo.in_file(2));
  EXPECT_EQ(geo.offset_of(65535), uint64_t{65535} * 512);  // no 32-bit wrap
}

}  // namespace
}  // namespace vaultix::test
