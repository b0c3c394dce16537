// Directory slots as bytes: which slots a directory file holds, what each
// program counts a slot as, the disk form, names and host trailers.
#include "dir/slots.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "support/group_printer.h"

namespace vaultix::test {
namespace {

using Slot = std::array<uint8_t, kEntryBytes>;

// A slot written byte by byte in disk order: length at 0, type at 4,
// name length at 14, name at 16, first group at 58.
Slot slot_bytes(uint32_t length, uint16_t type, uint16_t name_len, const char* name, uint16_t first_group) {
  // The slot starts as zeros, so the fields not written here, such as the dataspace, stay zero
  // unless a test fills them.
  Slot s{};
  s[0] = static_cast<uint8_t>(length >> 24);
  s[1] = static_cast<uint8_t>(length >> 16);
  s[2] = static_cast<uint8_t>(length >> 8);
  s[3] = static_cast<uint8_t>(length);
  s[4] = static_cast<uint8_t>(type >> 8);
  s[5] = static_cast<uint8_t>(type);
  s[14] = static_cast<uint8_t>(name_len >> 8);
  s[15] = static_cast<uint8_t>(name_len);
  // The name is copied at its own length, not name_len, so a test can make the two disagree. A
  // name of more than 48 characters would run past the slot.
  std::memcpy(&s[16], name, std::strlen(name));
  s[58] = static_cast<uint8_t>(first_group >> 8);
  s[59] = static_cast<uint8_t>(first_group);
  return s;
}

// The four answers are kept apart because the rules overlap: a named slot of length 63 is both
// free and named dead, while a nameless one of length 64 is neither live nor free.
struct KindCase {
  const char* what;
  Slot slot;
  bool live, free, file_length, named_dead;
};

TEST(SlotBytes, WhatEachRuleCountsASlotAs) {
  // Live takes a name and a length of at least 64, so 64 and 63 stand side by side. A directory
  // type keeps even a blank slot from being free. The two high byte cases have zero low bytes, so
  // a check of the low byte alone would call them dead.
  const KindCase cases[] = {
      {"all zeros", slot_bytes(0, 0, 0, "", 0), false, true, false, false},
      {"a file", slot_bytes(100, 0, 1, "f", 5), true, false, true, false},
      {"exactly the header area", slot_bytes(64, 0, 1, "f", 0), true, false, true, false},
      {"named, length 63", slot_bytes(63, 0, 1, "f", 5), false, true, false, true},
      {"nameless, length 64", slot_bytes(64, 0, 0, "", 5), false, false, true, false},
      {"blank directory slot", slot_bytes(0, kTypeDirectory, 0, "", 0), false, false, false, false},
      {"dead directory with a group", slot_bytes(10, kTypeDirectory, 0, "", 7), false, false, false, true},
      {"first group alone", slot_bytes(0, 0, 0, "", 9), false, true, false, true},
      {"length in the high byte", slot_bytes(0x01000000, 0, 1, "f", 5), true, false, true, false},
      {"name length in the high byte", slot_bytes(100, 0, 0x0100, "f", 5), true, false, true, false},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(slot_is_live(c.slot.data()), c.live);
    EXPECT_EQ(slot_is_free(c.slot.data()), c.free);
    EXPECT_EQ(slot_has_file_length(c.slot.data()), c.file_length);
    EXPECT_EQ(slot_is_named_dead(c.slot.data()), c.named_dead);
    EXPECT_EQ(is_live(read_slot(c.slot.data())), c.live);
  }
}

std::vector<size_t> offsets(SlotOffsets range) {
  std::vector<size_t> out;
  for (size_t off : range) out.push_back(off);
  return out;
}

struct OffsetCase {
  size_t held;
  uint32_t length;
  std::vector<size_t> offsets;
};

TEST(SlotBytes, OffsetsStopAtTheLengthAndTheBytesHeld) {
  // Slots start at 64, and an offset counts if offset + 64 fits the smaller of the two bounds.
  // With 200 bytes held, 128 + 64 = 192 fits but 192 + 64 = 256 does not. A length of 0xFFFFFFFF
  // must not wrap while the bound is worked out.
  const OffsetCase cases[] = {
      {256, 256, {64, 128, 192}},
      {256, 255, {64, 128}},      // a slot cut by the length is no slot
      {200, 256, {64, 128}},      // nor one cut by the bytes read
      {64, 64, {}},               // the header area alone
      {0, 1000, {}},
      {1000, 0, {}},
      {1000, 0xFFFFFFFF, {64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896}},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " bytes held, length " << c.length);
    EXPECT_EQ(offsets(slot_offsets(c.held, c.length)), c.offsets);
  }
  EXPECT_EQ(offsets(SlotOffsets(130)), (std::vector<size_t>{64}));
  // Ten bytes are fewer than the header area, so an unsigned 10 - 64 would wrap to a huge count;
  // the range has to be empty.
  EXPECT_EQ(offsets(SlotOffsets(10)), std::vector<size_t>{});
}

// length 256, type directory, dataspace 0x1000, "abc", the QL date of Unix
// second 1000, first group 42.
Slot sample_slot() {
  Slot s = slot_bytes(256, kTypeDirectory, 3, "abc", 42);
  // The date bytes make 283997800, which is 1000 plus the 283996800 seconds from the start of 1961
  // to the start of 1970.
  const uint8_t dataspace[] = {0x00, 0x00, 0x10, 0x00}, date[] = {0x10, 0xED, 0x76, 0x68};
  std::memcpy(&s[6], dataspace, 4);
  std::memcpy(&s[52], date, 4);
  s[56] = 0xA5;  // bytes the system does not interpret survive the round trip
  s[62] = 0x5A;
  return s;
}

TEST(SlotBytes, DiskFormBothWays) {
  Slot raw = sample_slot();
  DirEntry stored = slot_as_stored(raw.data());
  // Copies of the packed fields: a reference to one may be misaligned.
  EXPECT_EQ(uint32_t{stored.length}, 256u);
  EXPECT_EQ(uint16_t{stored.type}, kTypeDirectory);
  EXPECT_EQ(uint32_t{stored.dataspace}, 0x1000u);
  EXPECT_EQ(uint16_t{stored.name_len}, 3);
  EXPECT_EQ(std::string(stored.name, 3), "abc");
  EXPECT_EQ(uint32_t{stored.date}, 283997800u);
  EXPECT_EQ(uint16_t{stored.first_group}, 42);

  DirEntry converted = read_slot(raw.data());
  EXPECT_EQ(uint32_t{converted.date}, 1000u);
  EXPECT_EQ(uint16_t{converted.first_group}, 42);

  Slot back{};
  // Each way back fits one way in: slot_disk_form takes the entry with a Unix date, encode_slot
  // the one with the date as stored. Swapped, the date would be wrong by 283996800.
  DirEntry disk = slot_disk_form(converted);
  std::memcpy(back.data(), &disk, sizeof disk);
  EXPECT_EQ(back, raw);
  Slot encoded{};
  encode_slot(stored, encoded.data());
  EXPECT_EQ(encoded, raw);
}

TEST(SlotBytes, FieldsReadFromBytes) {
  // Forty characters overrun the 36 byte name field into the date at 52, which this test does not
  // look at.
  Slot raw = slot_bytes(100, 1, 40, "0123456789012345678901234567890123456789", 0x1234);
  EXPECT_EQ(slot_length(raw.data()), 100u);
  EXPECT_EQ(slot_type(raw.data()), 1);
  EXPECT_EQ(slot_first_group(raw.data()), group_no(0x1234));
  EXPECT_EQ(slot_name_length(raw.data()), kMaxNameLen);  // a damaged length stays in the field
  EXPECT_EQ(std::memcmp(slot_name(raw.data()), "0123", 4), 0);
}

struct NameCase {
  std::string name;
  size_t kept;
};

TEST(SlotBytes, SetNameClearsTheRestOfTheField) {
  const NameCase cases[] = {{"abc", 3}, {"", 0}, {std::string(36, 'n'), 36}, {std::string(40, 'n'), 36}};
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    DirEntry slot{};
    // Stale values go in first: the old name length and the x bytes must be gone afterwards, while
    // 777 shows that the length is left alone.
    slot.length = 777;
    slot.name_len = 99;
    std::memset(slot.name, 'x', sizeof slot.name);
    set_slot_name(slot, c.name);
    EXPECT_EQ(size_t{slot.name_len}, c.kept);
    EXPECT_EQ(std::string(slot.name, c.kept), c.name.substr(0, c.kept));
    for (size_t i = c.kept; i < kMaxNameLen; ++i) EXPECT_EQ(slot.name[i], '\0') << "byte " << i;
    EXPECT_EQ(uint32_t{slot.length}, 777u);
  }
}

TEST(SlotBytes, Trailers) {
  const uint8_t trailer[] = {'X', 'T', 'c', 'c', 0x00, 0x01, 0x02, 0x03};
  const uint8_t other_case[] = {'x', 't', 'c', 'c', 0x00, 0x01, 0x02, 0x03};
  // This differs from a real tag in the fourth byte alone, so comparing three bytes would let it
  // through.
  const uint8_t near[] = {'X', 'T', 'c', 'd', 0x00, 0x01, 0x02, 0x03};
  EXPECT_TRUE(is_trailer(trailer));
  EXPECT_EQ(trailer_dataspace(trailer), 0x00010203u);
  EXPECT_FALSE(is_trailer(other_case));
  EXPECT_EQ(trailer_dataspace(other_case), 0u);
  EXPECT_EQ(trailer_dataspace(near), 0u);

  uint8_t made[kTrailerBytes];
  make_trailer(made, 0x12345678);
  const uint8_t want[] = {'X', 'T', 'c', 'c', 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(std::memcmp(made, want, sizeof want), 0);
}

}  // namespace
}  // namespace vaultix::test
