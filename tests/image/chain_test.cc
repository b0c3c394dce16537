// Group chains: links, allocation from the free chain, whole-file reads and
// writes along a chain, and giving chains back.
#include "image/chain.h"

#include <span>

#include <gtest/gtest.h>

#include "image/map.h"
#include "support/group_printer.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

constexpr uint16_t kGb = 512;

// Root (group 2) holds:
//   slot 1  f    file, chain 7 -> 4 -> 10, 1436 bytes
//   slot 2  d    directory, group 12, three slots (256 bytes)
//   slot 3  big  directory, group 14, seven slots: exactly one full group
// Every other group from 3 up is free, in ascending order: the head is 3,
// then 5.
class Chains : public testing::Test {
 protected:
  void SetUp() override {
    ImageBuilder b(kGb, 64);
    ASSERT_EQ(b.header_groups(), 2);
    f_data = pattern(1436, 11);
    b.put_chain({7, 4, 10}, f_data, 0xEE);
    std::vector<SlotDesc> three(3, SlotDesc{.name = "d_e"});
    b.put_chain({12}, dir_file(three));
    std::vector<SlotDesc> seven(7, SlotDesc{.name = "big_e"});
    b.put_chain({14}, dir_file(seven));
    b.set_root({2}, dir_file({{.name = "f", .length = 1436, .first_group = 7},
                              {.name = "d", .length = 256, .type = kDir, .first_group = 12},
                              {.name = "big", .length = 512, .type = kDir, .first_group = 14}}));
    b.save(memory, kPath);
    before = disk();
    img.env = &memory;
    ASSERT_TRUE(open_rw(img, kPath));
    with_faults(img, io);
  }

  static constexpr const char* kPath = "x.win";
  std::vector<uint8_t> disk() const { return *memory.bytes(kPath); }
  DirEntry entry(uint32_t length, uint16_t first_group) {
    DirEntry e{};
    e.length = length;
    e.first_group = first_group;
    return e;
  }
  std::vector<uint8_t> close_and_read() {
    close_image(img);
    return disk();
  }
  static void expect_consistent(const std::vector<uint8_t>& bytes) {
    ImageCheck check = check_image_bytes(bytes);
    EXPECT_TRUE(check.problems.empty()) << check.summary();
  }

  MemoryEnv memory;
  OpenImage img;
  CountingIo io;
  std::vector<uint8_t> f_data, before;
};

// A chain is followed until it ends, leaves the map or comes back to a
// group it has visited: the groups before that, and whether it ended.
TEST_F(Chains, ChainGroupsStopsWhereTheChainEndsLeavesTheMapOrComesBack) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint16_t>> links;  // group, new link
    uint16_t first;
    std::vector<uint16_t> groups;
    bool ended;
  };
  std::vector<uint16_t> every_free;  // 3, 5, 6, ... 63 but 4, 7, 10, 12, 14
  for (uint16_t g = 3; g < 64; ++g)
    if (g != 4 && g != 7 && g != 10 && g != 12 && g != 14) every_free.push_back(g);
  std::vector<std::pair<uint16_t, uint16_t>> round_all;  // the free chain, its last group linked to its first
  round_all.push_back({every_free.back(), every_free.front()});
  const Case cases[] = {
      {"ends", {}, 7, {7, 4, 10}, true},
      {"back to its first group", {{10, 7}}, 7, {7, 4, 10}, false},
      {"back into its middle", {{10, 4}}, 7, {7, 4, 10}, false},
      {"to itself", {{4, 4}}, 7, {7, 4}, false},
      {"off the map", {{10, 200}}, 7, {7, 4, 10}, false},
      {"round every free group", round_all, 3, every_free, false},
  };
  for (const Case& c : cases) {
    for (auto [group, link] : c.links) set_map(img, GroupNo{group}, GroupNo{link});
    bool ended = !c.ended;
    std::vector<GroupNo> got = chain_groups(img, GroupNo{c.first}, &ended);
    std::vector<uint16_t> words;
    for (GroupNo g : got) words.push_back(group_word(g));
    EXPECT_EQ(words, c.groups) << c.what;
    EXPECT_EQ(ended, c.ended) << c.what;
    drop_map_cache(img);  // the next case starts from the map as it lies
  }
}

TEST_F(Chains, NextGroupFollowsLinksAndAllocatesOnlyWhenAsked) {
  EXPECT_EQ(next_group(img, group_no(7), false), group_no(4));
  EXPECT_EQ(next_group(img, group_no(4), false), group_no(10));
  EXPECT_EQ(next_group(img, group_no(10), false), kNoGroup) << "the last group of a chain";
  EXPECT_EQ(uint16_t{img.header.free_groups}, be16(before, 44));

  uint16_t free_before = img.header.free_groups;
  EXPECT_EQ(next_group(img, group_no(10), true), group_no(3)) << "the free chain's head";
  EXPECT_EQ(uint16_t{img.header.free_groups}, free_before - 1);
  EXPECT_EQ(uint16_t{img.header.first_free}, 5);
  EXPECT_EQ(io.header_writes, 0) << "allocation changes the record only";
  EXPECT_EQ(next_group(img, group_no(10), false), group_no(3));
  EXPECT_EQ(next_group(img, group_no(3), false), kNoGroup);

  write_header(img);
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(Image(after).chain(7), (std::vector<uint16_t>{7, 4, 10, 3}));
  EXPECT_EQ(be16(after, 44), free_before - 1);
  EXPECT_EQ(be16(after, 50), 5);
  expect_consistent(after);  // group 3 is surplus of f's chain
}

TEST_F(Chains, SetMapWritesTheBigEndianLink) {
  set_map(img, group_no(40), group_no(0x1234));
  EXPECT_EQ(next_group(img, group_no(40), false), group_no(0x1234));
  end_operation(img);
  std::vector<uint8_t> mid = disk();
  EXPECT_EQ(mid[64 + 80], 0x12);
  EXPECT_EQ(mid[64 + 81], 0x34);
  set_map(img, group_no(40), group_no(41));
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(after, before);
  expect_consistent(after);
}

TEST(Allocation, FreshImageAscendingThenMostRecentlyFreedFirst) {
  MemoryEnv memory;
  format_fresh(memory, "x.win", kGb, 64);
  OpenImage img;
  img.env = &memory;
  ASSERT_TRUE(open_rw(img, "x.win"));
  ASSERT_EQ(img.header.root_group, 2);

  GroupNo a = allocate_group(img, kNoGroup);
  GroupNo b = allocate_group(img, a);
  GroupNo c = allocate_group(img, b);
  EXPECT_EQ((std::vector<GroupNo>{a, b, c}), (std::vector<GroupNo>{group_no(3), group_no(4), group_no(5)}))
      << "right after the root";
  EXPECT_EQ(uint16_t{img.header.first_free}, 6);
  EXPECT_EQ(next_group(img, a, false), b) << "linked after the predecessor";
  EXPECT_EQ(next_group(img, c, false), kNoGroup) << "a new group ends its chain";

  DirEntry abc{};
  abc.length = 3 * kGb;
  set_first_group(abc, a);
  free_chain(img, abc);  // pushes 3, then 4, then 5
  std::vector<GroupNo> again;
  GroupNo prev = kNoGroup;
  for (int i = 0; i < 4; ++i) again.push_back(prev = allocate_group(img, prev));
  EXPECT_EQ(again, (std::vector<GroupNo>{group_no(5), group_no(4), group_no(3), group_no(6)}));

  DirEntry back{};
  back.first_group = 5;
  free_chain(img, back);
  close_image(img);
  ImageCheck check = check_image_bytes(*memory.bytes("x.win"));
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

TEST_F(Chains, ReadChainFollowsANonContiguousChain) {
  EXPECT_EQ(read_chain(img, entry(1436, 7)), f_data);
  std::vector<uint8_t> head(f_data.begin(), f_data.begin() + 600);
  EXPECT_EQ(read_chain(img, entry(600, 7)), head) << "readers stop at length";
  std::vector<uint8_t> root = read_chain(img, img.root_dir);
  EXPECT_EQ(root, Image(before).file_data(2, 256)) << "directory files come back in disk order";
}

TEST(ReadChain, ChainEndingBeforeLengthGivesZerosForTheRest) {
  ImageBuilder b(kGb, 64);
  std::vector<uint8_t> data = pattern(2 * kGb, 3);
  b.put_chain({20, 9}, data);
  std::vector<uint8_t> raw = b.build();
  for (size_t g = 10; g < 64; ++g)  // junk in the groups that follow
    if (g != 20) std::fill_n(raw.data() + g * kGb, kGb, 0xEE);
  MemoryEnv memory;
  memory.put("x.win", raw);

  OpenImage img;
  img.env = &memory;
  ASSERT_TRUE(open_rw(img, "x.win"));
  DirEntry e{};
  e.length = 4 * kGb;
  e.first_group = 20;
  std::vector<uint8_t> got = read_chain(img, e);
  ASSERT_EQ(got.size(), 4u * kGb);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + 2 * kGb, got.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(Chains, FileDataRunsLeaveOutTheHeaderArea) {
  struct Case {
    const char* what;
    uint32_t length;
    uint16_t first_group;
    std::vector<ByteRun> runs;
  };
  const Case cases[] = {
      {"three groups apart", 1436, 7, {{7 * kGb + 64, 448}, {4 * kGb, 512}, {10 * kGb, 412}}},
      {"a chain shorter than its length", 1436, 4, {{4 * kGb + 64, 448}, {10 * kGb, 512}}},
      {"one group", 100, 14, {{14 * kGb + 64, 36}}},
      {"no data", 64, 7, {}},
      {"no group", 100, 0, {}},
      {"a group outside the image", 100, 64, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ByteRun> runs = file_data_runs(img, entry(c.length, c.first_group));
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].offset, c.runs[i].offset) << "run " << i;
      EXPECT_EQ(runs[i].length, c.runs[i].length) << "run " << i;
    }
  }
}

TEST_F(Chains, WriteChainOverwritesGroupsInChainOrder) {
  std::vector<uint8_t> fresh = pattern(1436, 99);
  write_chain(img, entry(1436, 7), fresh);
  EXPECT_EQ(io.header_writes, 0);
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(Image(after).file_data(7, 1436), fresh);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 10 * kGb + 412, after.begin() + 11 * kGb),
            std::vector<uint8_t>(100, 0xEE))
      << "the rest of the last group keeps its bytes";
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 66, before.begin()));
  expect_consistent(after);
}

TEST_F(Chains, WriteChainGrowingWithinTheLastGroupWritesNoHeader) {
  std::vector<uint8_t> d = read_chain(img, entry(256, 12));
  add_slot(d, {.name = "d_new", .first_group = 0});
  write_chain(img, entry(320, 12), d);
  EXPECT_EQ(io.header_writes, 0);
  EXPECT_EQ(uint16_t{img.header.free_groups}, be16(before, 44));
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(Image(after).file_data(12, 320), d);
  EXPECT_EQ(Image(after).chain(12), (std::vector<uint16_t>{12}));
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 66, before.begin()));
  expect_consistent(after);
}

TEST_F(Chains, WriteChainNeedingAGroupTakesTheFreeHeadAndWritesTheHeaderOnce) {
  std::vector<uint8_t> big = read_chain(img, entry(512, 14));
  add_slot(big, {.name = "big_new"});
  write_chain(img, entry(576, 14), big);
  EXPECT_EQ(io.header_writes, 1);
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(Image(after).chain(14), (std::vector<uint16_t>{14, 3}));
  EXPECT_EQ(be16(after, 64 + 2 * 3), 0);
  EXPECT_EQ(Image(after).file_data(14, 576), big);
  EXPECT_EQ(be16(after, 44), be16(before, 44) - 1);
  EXPECT_EQ(be16(after, 50), 5);
  EXPECT_EQ(be16(after, 30), be16(before, 30) + 1);
  expect_consistent(after);
}

// A slot added at a directory's end: the bytes before it in its group are
// not written again (a write touching them fails here), and the chain
// handed back is the chain as it now stands, a new group included.
TEST_F(Chains, WriteChainOfASlotWritesFromTheSlotOnAndHandsBackTheWholeChain) {
  struct Case {
    uint16_t first;
    uint32_t length;
    std::vector<uint16_t> chain_after;
  };
  for (const Case& c : {Case{12, 256, {12}}, Case{14, 512, {14, 3}}}) {
    std::vector<uint8_t> dir = read_chain(img, entry(c.length, c.first));
    add_slot(dir, {.name = "x_new"});
    io.range_from = c.first * kGb;
    io.range_to = c.first * kGb + c.length % kGb;
    std::vector<GroupNo> whole{GroupNo{99}};
    EXPECT_TRUE(write_chain(img, entry(c.length + 64, c.first), dir, c.length, c.length + 64, &whole));
    EXPECT_FALSE(io.failed) << c.first;
    std::vector<uint16_t> words;
    for (GroupNo g : whole) words.push_back(group_word(g));
    EXPECT_EQ(words, c.chain_after);
    EXPECT_EQ(whole, chain_groups(img, GroupNo{c.first}));
    io.range_to = 0;
    EXPECT_EQ(Image(disk()).file_data(c.first, c.length + 64), dir);
  }
  expect_consistent(close_and_read());
}

TEST_F(Chains, WriteChainOfOneSlotOverThreeGroupsLeavesTheRestLinked) {
  std::vector<uint8_t> small = pattern(64, 200);
  write_chain(img, entry(64, 7), small);
  EXPECT_EQ(io.header_writes, 0);
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(Image(after).chain(7), (std::vector<uint16_t>{7, 4, 10}));
  std::vector<uint8_t> expected = before;
  std::copy(small.begin(), small.end(), expected.begin() + 7 * kGb);
  EXPECT_EQ(after, expected);
  expect_consistent(after);
}

TEST_F(Chains, FreeChainPushesEachGroupOntoTheFreeHead) {
  free_chain(img, entry(1436, 7));  // chain 7, 4, 10 onto head 3
  EXPECT_EQ(io.header_writes, 1);
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(be16(after, 50), 10);
  EXPECT_EQ(be16(after, 44), be16(before, 44) + 3);
  EXPECT_EQ(be16(after, 30), be16(before, 30) + 1);
  std::vector<uint16_t> free = Image(after).free_chain();
  ASSERT_GE(free.size(), 5u);
  EXPECT_EQ((std::vector<uint16_t>(free.begin(), free.begin() + 5)), (std::vector<uint16_t>{10, 4, 7, 3, 5}));
  // The slot is the caller's to blank.
  std::fill(after.begin() + 2 * kGb + 64, after.begin() + 2 * kGb + 128, 0);
  expect_consistent(after);
}

TEST_F(Chains, FreeChainOfNoGroupStillWritesTheHeader) {
  free_chain(img, entry(64, 0));
  EXPECT_EQ(io.header_writes, 1);
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(be16(after, 30), be16(before, 30) + 1);
  EXPECT_EQ(be16(after, 44), be16(before, 44));
  EXPECT_EQ(be16(after, 50), be16(before, 50));
  EXPECT_TRUE(std::equal(after.begin() + 32, after.end(), before.begin() + 32));
  expect_consistent(after);
}

TEST_F(Chains, ExtendChainLinksFreeGroupsBeforeWritesThatCrossThem) {
  std::vector<GroupNo> groups = chain_groups(img, GroupNo{7});
  ASSERT_TRUE(extend_chain(img, groups, 5));
  EXPECT_EQ(io.header_writes, 1);
  // From byte 1400: the end of group 10, all of group 3, the start of 5.
  std::vector<uint8_t> data = pattern(700, 90);
  ASSERT_TRUE(write_chain_bytes(img, groups, 1400, data.data(), data.size()));
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(Image(after).chain(7), (std::vector<uint16_t>{7, 4, 10, 3, 5}));
  EXPECT_EQ(be16(after, 44), be16(before, 44) - 2);
  EXPECT_EQ(be16(after, 50), 6);
  std::vector<uint8_t> want(f_data.begin(), f_data.begin() + 1400);
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(Image(after).file_data(7, 2100), want);
  expect_consistent(after);  // groups past the length stay the file's
}

TEST_F(Chains, ExtendChainOnAFullDiskGivesEveryGroupBack) {
  std::vector<GroupNo> groups = chain_groups(img, GroupNo{7});
  EXPECT_FALSE(extend_chain(img, groups, 3 + size_t{img.header.free_groups} + 1));
  EXPECT_EQ(img.status.code, StatusCode::kDiskFull);
  EXPECT_EQ(groups.size(), 3u);
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(Image(after).chain(7), (std::vector<uint16_t>{7, 4, 10}));
  EXPECT_EQ(Image(after).free_chain(), Image(before).free_chain());
  expect_consistent(after);
}

TEST_F(Chains, CutChainEndsItAndPushesTheRestOntoTheFreeHead) {
  std::vector<GroupNo> groups = chain_groups(img, GroupNo{7});
  ASSERT_TRUE(cut_chain(img, groups, 1));
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_EQ(io.header_writes, 1);
  std::vector<uint8_t> after = close_and_read();
  EXPECT_EQ(Image(after).chain(7), (std::vector<uint16_t>{7}));
  std::vector<uint16_t> free = Image(after).free_chain();
  ASSERT_GE(free.size(), 3u);
  EXPECT_EQ((std::vector<uint16_t>(free.begin(), free.begin() + 3)), (std::vector<uint16_t>{10, 4, 3}));
  EXPECT_EQ(be16(after, 44), be16(before, 44) + 2);
  // The caller writes the shorter length first; here, by hand.
  std::array<uint8_t, 4> length{0, 0, 1, 44};  // 300
  std::copy(length.begin(), length.end(), after.begin() + 2 * kGb + 64);
  expect_consistent(after);
}

// A read-only walk goes over the kept bytes, so they must stop exactly
// where read_chain's copy stops, whatever length the file was kept with.
TEST_F(Chains, ReadChainSpanIsReadChainWithoutTheCopy) {
  struct Case {
    uint32_t kept_length, length;
  };
  for (Case c : {Case{1436, 1436}, Case{1436, 600}, Case{600, 1436}, Case{1436, 100000}, Case{100000, 600}}) {
    img.dirs.clear();
    read_chain_view(img, entry(c.kept_length, 7));
    std::span<const uint8_t> span = read_chain_span(img, entry(c.length, 7));
    std::vector<uint8_t> copy = read_chain(img, entry(c.length, 7));
    EXPECT_EQ(std::vector<uint8_t>(span.begin(), span.end()), copy) << c.kept_length << " then " << c.length;
  }
}

// The cache's bitmap of held groups outlives the command: a file kept again
// after the cache was cleared must still be forgotten by a write to any of
// its groups, and one no longer kept must not be.
TEST_F(Chains, KeptFileIsForgottenByAWriteToItsGroupsAfterAClear) {
  read_chain_view(img, entry(1436, 7));
  img.dirs.clear();
  read_chain_view(img, entry(256, 12));
  std::vector<uint8_t> zeros(16, 0);
  ASSERT_TRUE(write_image(img, 4 * kGb, zeros.data(), zeros.size()));  // a group of the file kept before
  EXPECT_EQ(img.dirs.files.count(group_no(12)), 1u);
  EXPECT_EQ(read_chain(img, entry(1436, 7))[kGb], 0) << "read again after the write";
  ASSERT_TRUE(write_image(img, 10 * kGb, zeros.data(), zeros.size()));
  EXPECT_EQ(img.dirs.files.count(group_no(7)), 0u);
  EXPECT_EQ(img.dirs.files.count(group_no(12)), 1u);
}

// The whole map in one go after some pages were loaded one at a time: the
// loaded pages (with their changes not yet written) stay as they are, every
// other word comes from the disk.
TEST(WholeMap, ReadsWhatIsNotLoadedAndKeepsWhatIs) {
  TempDir dir;
  ImageBuilder b(512, 7000);
  b.save(dir.file("x.win"));
  std::vector<uint8_t> disk = read_file(dir.file("x.win"));
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  map_store(img, group_no(3000), group_no(1234));  // loads the second page of 2048 words, changed, not written
  map_word(img, group_no(6500));                   // and the fourth
  const MapWords& words = load_whole_map(img);
  ASSERT_EQ(words.size(), 7000u);
  for (uint32_t g = 0; g < 7000; ++g) {
    uint16_t want = g == 3000 ? 1234 : static_cast<uint16_t>(disk[64 + 2 * g] << 8 | disk[65 + 2 * g]);
    ASSERT_EQ(swap16(words[g]), want) << "group " << g;
  }
}

}  // namespace
}  // namespace vaultix::test
