// The undo file's bytes as they lie on disk: the checksum is the standard
// CRC-32, and a known small repair leaves exactly the bytes written out by
// hand below, field by field, so that any change of the layout shows here
// before it strands the undo files users keep.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "check/undo_file.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test::check {
namespace {

struct CrcCase {
  std::string data;
  uint32_t crc;
};

TEST(UndoCrc, IsTheStandardCrc32) {
  const CrcCase cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  for (const CrcCase& c : cases)
    EXPECT_EQ(vaultix::check::crc32(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.crc)
        << "\"" << c.data << "\" (" << c.data.size() << " bytes)";
}

// A hand-made image of eight 512-byte groups whose header claims seven free
// groups where its free chain holds five: the repair rewrites the 64-byte
// header and nothing else, so the undo file holds that one range, with the
// header before the repair and as the repair wrote it.
TEST(UndoLayout, AHeaderRepairLeavesTheseBytes) {
  TempDir dir;
  std::string image = dir.file("disk.win"), undo = dir.file("disk.undo");
  ImageBuilder b(512, 8);
  // The header the known answer below was taken from: label "TEST", never opened.
  std::memcpy(&b.raw()[6], "TEST", 4);
  put16(b.raw(), 30, 0);
  std::vector<uint8_t> damaged = b.build();
  put16(damaged, 44, 7);
  write_file(image, damaged);
  FILE* out = stream_of({}).release();
  ASSERT_NE(out, nullptr);
  int status = vaultix::check::run_check({.image = image, .repair = true, .undo_path = undo}, out);
  std::fclose(out);
  ASSERT_EQ(status, 1) << "faults found and repaired";

  const std::vector<uint8_t> expected = {
      'V', 'X', 'C', 'H', 'K', 'U', 'N', 'D', 'O', '\n',  // magic
      0x00, 0x03,                                          // format version
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,      // image size: 4096
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,      // original size: the same
      0x00, 0x00, 0x00, 0x01,                              // one range
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,      // its offset: the header
      0x00, 0x00, 0x00, 0x40,                              // its length: 64
      // The header as it was: "QLWA", name length 4, "TEST" padded to 20,
      'Q', 'L', 'W', 'A', 0x00, 0x04, 'T', 'E', 'S', 'T', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      // one sector a group, 8 groups, the false free count 7, map sectors 1,
      // first free group 3, root at group 2 of 64 bytes, and zeros.
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x07, 0x00, 0x01,
      0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      // The header as the repair wrote it: opened once, free count 5.
      'Q', 'L', 'W', 'A', 0x00, 0x04, 'T', 'E', 'S', 'T', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x05, 0x00, 0x01,
      0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x02, 0xAD, 0xC2, 0x30,  // CRC-32 of all the bytes before it
  };
  std::vector<uint8_t> got = read_file(undo);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(std::vector<uint8_t>(expected.begin() + 44, expected.begin() + 108),
            std::vector<uint8_t>(damaged.begin(), damaged.begin() + 64))
      << "the saved range is the header before the repair";
  std::vector<uint8_t> repaired = read_file(image);
  EXPECT_EQ(std::vector<uint8_t>(expected.begin() + 108, expected.begin() + 172),
            std::vector<uint8_t>(repaired.begin(), repaired.begin() + 64))
      << "the written range is the header after the repair";
  EXPECT_EQ(vaultix::check::crc32(expected.data(), expected.size() - 4), 0x02ADC230u);
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

}  // namespace
}  // namespace vaultix::test::check
