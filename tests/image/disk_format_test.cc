// Byte order of the on-disk records, checked against hand-written bytes.
#include "image/disk_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>

#include "support/e2e_session.h"
#include "support/numbered.h"

namespace vaultix {
namespace {

// memcpy keeps the bytes in disk order, so on a little-endian host the pair 12 34 loads as 0x3412,
// and swap16 has to turn that into 0x1234. No two bytes of a value are alike here, so an exchange
// left out or done wrongly shows.
TEST(Swap, SixteenAndThirtyTwoBitValuesReadFromDiskBytes) {
  const uint8_t b16[2] = {0x12, 0x34};
  uint16_t v16;
  std::memcpy(&v16, b16, 2);
  EXPECT_EQ(swap16(v16), 0x1234);
  EXPECT_EQ(swap16(swap16(v16)), v16);

  const uint8_t b32[4] = {0x01, 0x02, 0x03, 0x04};
  uint32_t v32;
  std::memcpy(&v32, b32, 4);
  EXPECT_EQ(swap32(v32), 0x01020304u);
  EXPECT_EQ(swap32(swap32(v32)), v32);

  // Back to disk order: the most significant byte first.
  uint16_t out16 = swap16(0xABCD);
  uint32_t out32 = swap32(0xDEADBEEF);
  // These arrays hold the swapped integers as they lie in memory. That is what a record written to
  // disk is made of, so the order of the bytes is checked and not the value of the integer.
  uint8_t d16[2], d32[4];
  std::memcpy(d16, &out16, 2);
  std::memcpy(d32, &out32, 4);
  EXPECT_EQ(d16[0], 0xAB);
  EXPECT_EQ(d16[1], 0xCD);
  EXPECT_EQ(d32[0], 0xDE);
  EXPECT_EQ(d32[1], 0xAD);
  EXPECT_EQ(d32[2], 0xBE);
  EXPECT_EQ(d32[3], 0xEF);
}

// A header block as it lies on disk, every uninterpreted byte distinct.
std::array<uint8_t, 66> disk_header() {
  // 64 bytes of header and the two of map0, which follow it directly.
  std::array<uint8_t, 66> b{};
  // Numbers lie most significant byte first: 82 00 is 0x82 * 256 = 33280. total_groups,
  // free_groups and access_count have their top bit set, so reading them as signed would show up
  // as a negative number.
  const uint8_t bytes[66] = {
      'Q',  'L',  'W',  'A',                              // id
      0x00, 0x05,                                         // label_len
      'H',  'E',  'L',  'L',  'O',  ' ',  ' ',  ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      0xA1, 0xA2,                                         // 26-27
      0x12, 0x34,                                         // random
      0xFF, 0xFE,                                         // access_count
      0xB1, 0xB2,                                         // 32-33
      0x00, 0x04,                                         // sectors_per_group
      0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,                 // 36-41
      0x82, 0x00,                                         // total_groups 33280
      0x81, 0xDD,                                         // free_groups 33245
      0x00, 0x83,                                         // map_sectors 131
      0x01, 0x00,                                         // 48-49, never converted
      0x00, 0x23,                                         // first_free 35
      0x00, 0x22,                                         // root_group 34
      0x01, 0x02, 0x03, 0x04,                             // root_length
      0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,                 // 58-63
      0x00, 0x01,                                         // map0
  };
  std::memcpy(b.data(), bytes, sizeof bytes);
  return b;
}

// The copy in takes sizeof block bytes from a 66-byte array and the copy out takes 66 bytes from
// block, so both stay in bounds only while HeaderBlock is exactly 66 bytes, without padding.
TEST(Swap, HeaderConvertsItsNumbersAndNothingElse) {
  const std::array<uint8_t, 66> disk = disk_header();
  HeaderBlock block;
  std::memcpy(&block, disk.data(), sizeof block);
  swap_header(block);
  const QxlHeader& h = block.header;
  // The braces hand EXPECT_EQ, which takes its arguments by reference, a plain copy of the field.
  // root_length starts at byte 54, which is not aligned for a 32-bit integer.
  EXPECT_EQ(uint16_t{h.label_len}, 5);
  EXPECT_EQ(uint16_t{h.random}, 0x1234);
  EXPECT_EQ(uint16_t{h.access_count}, 0xFFFE);
  EXPECT_EQ(uint16_t{h.sectors_per_group}, 4);
  EXPECT_EQ(uint16_t{h.total_groups}, 33280);
  EXPECT_EQ(uint16_t{h.free_groups}, 33245);
  EXPECT_EQ(uint16_t{h.map_sectors}, 131);
  EXPECT_EQ(uint16_t{h.first_free}, 35);
  EXPECT_EQ(uint16_t{h.root_group}, 34);
  EXPECT_EQ(uint32_t{h.root_length}, 0x01020304u);
  // swap_header covers the map word behind the header too; left alone, 00 01 would read as 256 on
  // a little-endian host.
  EXPECT_EQ(block.map0, 1);

  uint8_t converted[66];
  std::memcpy(converted, &block, sizeof converted);
  // id, label and every uninterpreted byte, 48-49 included, stay as they were.
  const std::pair<size_t, size_t> untouched[] = {{0, 4}, {6, 26}, {26, 28}, {32, 34}, {36, 42}, {48, 50}, {58, 64}};
  // Each range runs up to but not including its second number. The gaps between them are the
  // converted fields: bytes 4-5, 28-31, 34-35, 42-47, 50-57 and 64-65. A field newly converted
  // must leave this list.
  for (auto [from, to] : untouched)
    for (size_t i = from; i < to; ++i) EXPECT_EQ(converted[i], disk[i]) << "byte " << i;

  // The swap is its own inverse, so the same call prepares a block for writing. A block must
  // therefore be swapped exactly once in each direction.
  swap_header(block);
  EXPECT_EQ(std::memcmp(&block, disk.data(), sizeof block), 0) << "applying twice returns the block";
}

std::array<uint8_t, 64> disk_entry() {
  std::array<uint8_t, 64> b{};
  const uint8_t head[16] = {0x00, 0x00, 0x12, 0x40,  // length 4672
                            0x00, 0xFF,              // type: directory
                            0x00, 0x01, 0x02, 0x03,  // dataspace
                            0xE1, 0xE2, 0xE3, 0xE4,  // 10-13
                            0x00, 0x07};             // name_len
  std::memcpy(b.data(), head, sizeof head);
  // Seven characters without the terminating zero, as name_len says; the filler takes over at byte
  // 16 + 7 = 23.
  std::memcpy(&b[16], "a_b_cde", 7);
  for (size_t i = 23; i < 52; ++i) b[i] = 0x5A;  // the name field is never converted, whatever it holds
  const uint8_t tail[12] = {0x10, 0xED, 0x72, 0x80,  // date: QL 283996800
                            0xF1, 0xF2,              // 56-57
                            0x01, 0x2C,              // first_group 300
                            0xF3, 0xF4, 0xF5, 0xF6};
  std::memcpy(&b[52], tail, sizeof tail);
  return b;
}

TEST(Swap, EntryConvertsItsNumbersAndNothingElse) {
  const std::array<uint8_t, 64> disk = disk_entry();
  DirEntry e;
  std::memcpy(&e, disk.data(), sizeof e);
  swap_entry(e);
  EXPECT_EQ(uint32_t{e.length}, 4672u);
  EXPECT_EQ(uint16_t{e.type}, 0x00FF);
  EXPECT_EQ(uint32_t{e.dataspace}, 0x00010203u);
  EXPECT_EQ(uint16_t{e.name_len}, 7);
  // swap_entry only reorders bytes: the date still counts seconds from the QL's epoch. Moving it
  // to Unix time is left to convert_entry_from_disk, tested below.
  EXPECT_EQ(uint32_t{e.date}, 283996800u);
  EXPECT_EQ(uint16_t{e.first_group}, 300);

  uint8_t converted[64];
  std::memcpy(converted, &e, sizeof converted);
  // What lies between these ranges is converted: length, type and dataspace in bytes 0-9, name_len
  // in 14-15, date in 52-55 and first_group in 58-59.
  const std::pair<size_t, size_t> untouched[] = {{10, 14}, {16, 52}, {56, 58}, {60, 64}};
  for (auto [from, to] : untouched)
    for (size_t i = from; i < to; ++i) EXPECT_EQ(converted[i], disk[i]) << "byte " << i;

  swap_entry(e);
  EXPECT_EQ(std::memcmp(&e, disk.data(), sizeof e), 0) << "applying twice returns the entry";
}

// ql is the number stored on disk and unix_time the same moment in Unix seconds. It is signed
// because dates before 1970 come out negative: 1 - 283996800 = -283996799.
struct DateCase {
  uint32_t ql;
  int32_t unix_time;
};

class QlDate : public testing::TestWithParam<DateCase> {};

TEST_P(QlDate, ConvertedEntryCarriesUnixSeconds) {
  std::array<uint8_t, 64> disk = disk_entry();
  uint32_t ql = GetParam().ql;
  // Overwrites the sample date, most significant byte first, with shifts of 24, 16, 8 and 0; a ql
  // of 1 becomes 00 00 00 01.
  for (size_t i = 0; i < 4; ++i) disk[52 + i] = static_cast<uint8_t>(ql >> (24 - 8 * i));
  DirEntry e;
  std::memcpy(&e, disk.data(), sizeof e);
  convert_entry_from_disk(e);
  // The date field is unsigned, so a time before 1970 wraps: 0 - 283996800 is held as 4010970496.
  // The cast brings back the negative number.
  EXPECT_EQ(static_cast<int32_t>(e.date), GetParam().unix_time);
  EXPECT_EQ(uint16_t{e.first_group}, 300) << "the rest of the slot is converted as swap_entry does";
}

// The test names are made from ql, and gtest wants them distinct, so no two cases may share a ql.
INSTANTIATE_TEST_SUITE_P(Epoch, QlDate,
                         testing::Values(DateCase{283996800, 0}, DateCase{283996800 + 86400, 86400},
                                         DateCase{0, -283996800},  // 1961-01-01 00:00:00
                                         DateCase{1, -283996799}),
                         [](const testing::TestParamInfo<DateCase>& i) { return test::numbered("Ql", i.param.ql); });

TEST(QlDate, EpochOffsetIsNineYearsWithTwoLeapDays) {
  // The cast comes before the minus, so the negation is done in time_t; negating an unsigned
  // constant would wrap to a large positive number.
  EXPECT_EQ(test::core::utc_time(1961, 1, 1, 0, 0, 0), -static_cast<time_t>(kQlEpochOffset));
  // 1964 and 1968 give the two leap days: 3287 days * 86400 = 283996800 seconds.
  EXPECT_EQ(kQlEpochOffset, (9u * 365 + 2) * 86400);
}

}  // namespace
}  // namespace vaultix
