// Opening an image and writing its header back.
#include "image/open_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/numbered.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

// Opens images with chosen header bytes, compares the record in memory with them, and then checks
// what write_header and close_image leave on disk. Two fields change form on the way: the group
// size is sectors on disk and bytes in memory, and the end of a trimmed label is NULs in memory
// but blanks on disk. Refused images must stay unchanged, and a plain open and close must not
// write. Where writes are counted, a CountingIo is put between the image and its file.
struct LabelCase {
  const char* name;
  std::string on_disk;  // the 20 label bytes
  std::string text;     // the label in memory after the trim
};

class LabelTrim : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelTrim, TrailingBlanksAndControlCodesBecomeNul) {
  const LabelCase& c = GetParam();
  // The copy below takes 20 bytes whatever the string holds, so a label mistyped in the table has
  // to stop here.
  ASSERT_EQ(c.on_disk.size(), 20u);
  TempDir dir;
  ImageBuilder b(512, 64);
  std::memcpy(&b.raw()[6], c.on_disk.data(), 20);
  // The length word says 9, which matches none of the expected texts, so a length recomputed from
  // the trimmed label would show.
  put16(b.raw(), 4, 9);
  b.save(dir.file("x.win"));

  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  EXPECT_EQ(label_text(img.header), c.text);
  EXPECT_EQ(uint16_t{img.header.label_len}, 9) << "label_len is kept as stored";
  // Only bytes that were not NUL on disk are looked at: "ABC" with 17 blanks checks bytes 3 to 19,
  // while the label with a NUL inside gives 2 for both bounds and checks none. The limit of 20
  // matters for the full label, which has no NUL.
  size_t stored = strnlen(c.on_disk.data(), 20);
  for (size_t i = c.text.size(); i < stored; ++i) EXPECT_EQ(img.header.label[i], '\0') << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Labels, LabelTrim,
    testing::Values(LabelCase{"TrailingBlanks", "ABC                 ", "ABC"},
                    LabelCase{"ControlCodes", "AB C\t\n\r             ", "AB C"},
                    LabelCase{"TwentyLetters", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
                    LabelCase{"AllBlanks", "                    ", ""},
                    LabelCase{"LeadingBlanks", "  lead              ", "  lead"},
                    LabelCase{"CodeAbove127", "X\x80                  ", "X\x80"},  // codes above 127 are not blanks
                    LabelCase{"NulInside", std::string("AB\0CD               ", 20), "AB"}),
    [](const testing::TestParamInfo<LabelCase>& i) { return std::string(i.param.name); });

TEST(OpenImage, FillsTheRecord) {
  TempDir dir;
  ImageBuilder b(2048, 64);
  // 40 entries and the 64-byte slot before them make 41 * 64 = 2624 bytes, which needs two groups
  // of 2048. The chain runs from 5 down to 3, so the first group is not the lowest.
  b.set_root({5, 3}, dir_file(std::vector<SlotDesc>(40, SlotDesc{.name = "f"})));
  b.save(dir.file("x.win"));
  std::vector<uint8_t> disk = read_file(dir.file("x.win"));

  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  EXPECT_EQ(img.path, dir.file("x.win"));
  EXPECT_EQ(uint16_t{img.header.group_bytes}, 2048) << "sectors per group become bytes per group in memory";
  EXPECT_EQ(uint16_t{img.header.total_groups}, 64);
  EXPECT_EQ(uint16_t{img.header.root_group}, 5);
  EXPECT_EQ(uint32_t{img.header.root_length}, 64u * 41);
  EXPECT_EQ(img.map0, be16(disk, 64));

  // The whole record is compared, so the fields not set here must be zero in the image's entries
  // too. The current directory starts out as the root.
  DirEntry root{};
  root.length = 64 * 41;
  root.type = 0x00FF;
  root.first_group = 5;
  EXPECT_EQ(std::memcmp(&img.root_dir, &root, sizeof root), 0);
  EXPECT_EQ(std::memcmp(&img.cur_dir, &root, sizeof root), 0);

  // Writing the header has to turn the 2048 bytes back into 4 sectors, which the word at byte 34
  // shows after the close.
  write_header(img);
  close_image(img);
  EXPECT_FALSE(is_open(img));
  EXPECT_EQ(img.path, "");
  std::vector<uint8_t> after = read_file(dir.file("x.win"));
  EXPECT_EQ(be16(after, 34), 4) << "the disk keeps sectors per group";
  ImageCheck check = check_image_file(dir.file("x.win"));
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

// Calls open_image directly, since a missing file is told by its return value alone and nothing
// may be printed.
TEST(OpenImage, MissingFileGivesMinusOneSilently) {
  TempDir dir;
  OpenImage img;
  img.open_flags = O_RDONLY;
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_image(img, dir.file("none.win")), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(is_open(img));
}

TEST(OpenImage, NotAQxlFileIsAFault) {
  TempDir dir;
  std::vector<uint8_t> bytes(4096, 0);
  // The words at 34 and 42 are zero as well, which alone would make the header unusable. The
  // expected code is kNotQxl, so the leading mark is judged before the sizes.
  std::memcpy(bytes.data(), "QLWB", 4);
  write_file(dir.file("x.win"), bytes);
  OpenImage img;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open_rw(img, dir.file("x.win")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(img.status.code, StatusCode::kNotQxl);
  EXPECT_EQ(img.status.path, dir.file("x.win"));
  EXPECT_FALSE(is_open(img)) << "the file is closed again";
  EXPECT_EQ(read_file(dir.file("x.win")), bytes);
}

struct BadHeader {
  uint16_t sectors_per_group;
  uint16_t total_groups;
};

class UnusableHeader : public testing::TestWithParam<BadHeader> {};

TEST_P(UnusableHeader, IsRefusedWithoutWriting) {
  ImageBuilder b(512, 64);
  std::vector<uint8_t> bytes = b.build();
  // Patching the finished bytes leaves the rest of the header sound, so the refusal can come only
  // from these two words.
  put16(bytes, 34, GetParam().sectors_per_group);
  put16(bytes, 42, GetParam().total_groups);
  MemoryEnv memory;
  memory.put("x.win", bytes);

  OpenImage img;
  CountingIo io;
  FaultyEnv env(&memory, "x.win", &io);
  // The environment must be in place before the open, or its writes would not be counted.
  img.env = &env;
  EXPECT_FALSE(open_rw(img, "x.win"));
  EXPECT_EQ(img.status.code, StatusCode::kUnusable);
  EXPECT_EQ(img.status.sectors_per_group, GetParam().sectors_per_group) << "the status says why";
  EXPECT_EQ(img.status.total_groups, GetParam().total_groups);
  EXPECT_EQ(io.writes, 0);
  EXPECT_EQ(*memory.bytes("x.win"), bytes);
}

// 128 sectors are 65536 bytes, one more than 16 bits can hold; 127 sectors give 65024 and still
// fit.
INSTANTIATE_TEST_SUITE_P(Headers, UnusableHeader,
                         testing::Values(BadHeader{0, 64}, BadHeader{128, 64}, BadHeader{1, 0}),
                         [](const testing::TestParamInfo<BadHeader>& i) {
                           return numbered("Sectors", i.param.sectors_per_group) +
                                  numbered("Groups", i.param.total_groups);
                         });

// The count is a 16-bit word that wraps: 65534 raised three times goes through 65535 and 0 to 1.
struct CountCase {
  uint16_t before;
  int writes;
  uint16_t after;
};

class AccessCount : public testing::TestWithParam<CountCase> {};

TEST_P(AccessCount, RaisedByOnePerHeaderWrite) {
  const CountCase& c = GetParam();
  TempDir dir;
  ImageBuilder b(512, 64);
  put16(b.raw(), 30, c.before);
  b.save(dir.file("x.win"));

  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  CountingIo io;
  // Counting starts after the open, so header_writes covers the calls in the loop alone.
  with_faults(img, io);
  for (int i = 0; i < c.writes; ++i) write_header(img);
  EXPECT_EQ(uint16_t{img.header.access_count}, c.after);
  EXPECT_EQ(io.header_writes, c.writes);
  close_image(img);
  std::vector<uint8_t> disk = read_file(dir.file("x.win"));
  EXPECT_EQ(be16(disk, 30), c.after);
  ImageCheck check = check_image_bytes(disk);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

INSTANTIATE_TEST_SUITE_P(Counts, AccessCount,
                         testing::Values(CountCase{7, 1, 8}, CountCase{0, 10, 10}, CountCase{65535, 1, 0},
                                         CountCase{65534, 3, 1}),
                         [](const testing::TestParamInfo<CountCase>& i) {
                           return numbered("From", i.param.before) + numbered("Writes", i.param.writes);
                         });

TEST(WriteHeader, CarriesUninterpretedBytesThroughManyWrites) {
  TempDir dir;
  ImageBuilder b(512, 64);
  std::vector<uint8_t>& raw = b.raw();
  const size_t odd[] = {26, 27, 32, 33, 36, 37, 38, 39, 40, 41, 58, 59, 60, 61, 62, 63};
  // Each of these bytes gets a value of its own that is not zero, from 0xAA at byte 26 to 0xCF at
  // byte 63, so a byte that is cleared or moved shows up.
  for (size_t i : odd) raw[i] = static_cast<uint8_t>(0x90 + i);
  raw[48] = 0x01;
  raw[49] = 0x00;
  put16(raw, 28, 0xBEEF);  // random
  put16(raw, 30, 100);
  b.save(dir.file("x.win"));
  std::vector<uint8_t> before = read_file(dir.file("x.win"));

  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  for (int i = 0; i < 50; ++i) write_header(img);
  close_image(img);
  std::vector<uint8_t> after = read_file(dir.file("x.win"));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(be16(after, 30), 150);
  // The range takes in the 64 header bytes and the first map word after them. Only the access
  // count at 30 and 31 may differ: 100 plus 50 writes is 150.
  for (size_t i = 0; i < 66; ++i) {
    if (i == 30 || i == 31) continue;
    EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_TRUE(std::equal(after.begin() + 66, after.end(), before.begin() + 66)) << "only the header is written";
  ImageCheck check = check_image_bytes(after);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

TEST(WriteHeader, FillsTheTrimmedLabelWithBlanksOnDisk) {
  TempDir dir;
  ImageBuilder b(512, 64);
  // The tab and the control code are cut at open, so the write can't restore them: bytes 2 and 3
  // of the label come back as blanks, while the stored length stays 4.
  std::memcpy(&b.raw()[6], "AB\t\x01                ", 20);
  put16(b.raw(), 4, 4);
  b.save(dir.file("x.win"));

  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  write_header(img);
  EXPECT_EQ(label_text(img.header), "AB") << "the record keeps the trimmed form";
  close_image(img);
  std::vector<uint8_t> disk = read_file(dir.file("x.win"));
  EXPECT_EQ(std::string(disk.begin() + 6, disk.begin() + 26), "AB                  ");
  EXPECT_EQ(be16(disk, 4), 4);
  ImageCheck check = check_image_bytes(disk);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

TEST(OpenImage, OpenAndCloseWithoutChangesWritesNothing) {
  ImageBuilder b(512, 64);
  // A header write would raise this to 43, so the comparison of bytes would catch it as well as
  // the write counter.
  put16(b.raw(), 30, 42);
  MemoryEnv memory;
  b.save(memory, "x.win");
  std::vector<uint8_t> before = *memory.bytes("x.win");
  OpenImage img;
  CountingIo io;
  FaultyEnv env(&memory, "x.win", &io);
  img.env = &env;
  ASSERT_TRUE(open_rw(img, "x.win"));
  close_image(img);
  EXPECT_EQ(io.writes, 0);
  EXPECT_EQ(*memory.bytes("x.win"), before);
}

}  // namespace
}  // namespace vaultix::test
