// Adding entries to directories and taking them out again.
#include "dir/entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "dir/current_dir.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "support/case_name.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/numbered.h"
#include "support/run_vaultix.h"
#include "support/sample_tree.h"

namespace vaultix::test {
namespace {

// Calls the creation and removal of directory entries directly and then reads the image's raw
// bytes to see what was written. Most cases use a fixture that keeps a small image in memory, with
// junk in its free groups; the others build an exact layout in a temporary file and open that. A
// test changes the image, ends the operation or closes the image so that the bytes are final, and
// compares slots, chains, header fields and free groups. Cases that leave a changed image also
// pass it to the checker. With groups of this size, eight slots of 64 bytes fill one group.
constexpr uint16_t kGb = 512;

// `data` and an XTcc trailer whose magic is `magic` instead.
std::vector<uint8_t> with_trailer(std::vector<uint8_t> data, const char magic[4], uint32_t dataspace) {
  // Only the first four bytes, the mark, are replaced, so a wrong mark still comes with a
  // well-formed dataspace behind it.
  std::string t = xtcc(dataspace);
  t.replace(0, 4, magic, 4);
  data.insert(data.end(), t.begin(), t.end());
  return data;
}

// Moves a trailer away from the end of the data by one byte, which is enough for it not to count.
std::vector<uint8_t> followed_by(std::vector<uint8_t> data, uint8_t last) {
  data.push_back(last);
  return data;
}

void expect_consistent(const std::vector<uint8_t>& bytes) {
  ImageCheck check = check_image_bytes(bytes);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}
void expect_consistent(const std::string& path) { expect_consistent(read_file(path)); }

// A fresh image of 128 groups (root at group 2, groups 3 up free) whose
// free groups hold junk, so that what a creation writes shows.
class Entries : public testing::Test {
 protected:
  void SetUp() override {
    format_fresh(memory, kPath, kGb, 128);
    std::vector<uint8_t> bytes = bytes_now();
    // Groups 0 to 2 hold the header, the map and the root, so the fill starts at byte 1536 and
    // leaves them intact.
    std::fill(bytes.begin() + 3 * kGb, bytes.end(), 0xEE);
    memory.put(kPath, bytes);
    // Set before reopen, which opens kPath through this environment. The free slot test calls
    // SetUp again in its body to start over from the same image.
    img.env = &memory;
    reopen();
  }
  static constexpr const char* kPath = "x.win";
  // Gives a test a fresh record of the image, so that later lookups show what was really stored
  // and not what the old record remembered.
  void reopen() {
    close_image(img);
    without_faults(img);
    ASSERT_TRUE(open_rw(img, kPath));
  }
  // The image's bytes as they stand, and after the operation ends.
  std::vector<uint8_t> bytes_now() const { return *memory.bytes(kPath); }
  // Use this and not bytes_now for the result of a change, since ending the operation may still
  // write. The vector is a copy, so an earlier result can be compared with a later one.
  std::vector<uint8_t> disk() {
    end_operation(img);
    return bytes_now();
  }
  // No data at all means a directory and passes a null stream; an empty vector means a file of no
  // bytes and passes a stream that ends at once. The parent is a reference because creation
  // updates its length when the directory grows.
  void create(const std::string& name, DirEntry& parent, const std::optional<std::vector<uint8_t>>& data,
              uint32_t ql_date = 0) {
    File stream = data ? stream_of(*data) : nullptr;
    create_entry(img, name, parent, stream.get(), ql_date);
  }
  void create_in_root(const std::string& name, const std::optional<std::vector<uint8_t>>& data,
                      uint32_t ql_date = 0) {
    // A copy is passed, so growth reaches the next call only because creation also updates the
    // record's own root_dir.
    DirEntry parent = img.root_dir;
    create(name, parent, data, ql_date);
  }
  // The result carries the parent beside the entry, and removal and slot rewriting need both.
  std::optional<Found> find(const std::string& full_name, uint16_t filter = 0) {
    DirEntry root = img.root_dir;
    return find_entry(img, full_name, filter, root, kFindRecurse);
  }
  std::optional<DirEntry> lookup(const std::string& full_name, uint16_t filter = 0) {
    auto hit = find(full_name, filter);
    return hit ? std::optional<DirEntry>(hit->entry) : std::nullopt;
  }
  void remove(const std::string& full_name) {
    auto hit = find(full_name);
    // Leaves only this helper when the name is missing; the test is marked failed but goes on.
    ASSERT_TRUE(hit) << full_name;
    remove_entry(img, hit->entry, hit->parent);
  }
  // Declared before img, so it is destroyed after it: img points to this environment.
  MemoryEnv memory;
  OpenImage img;
};

struct SizeCase {
  size_t size;
  // How many groups the file should take, with its 64 header bytes counted in.
  size_t groups;
};

class StreamSize : public Entries, public testing::WithParamInterface<SizeCase> {};

TEST_P(StreamSize, FileDataFillsGroupsAfterTheHeaderArea) {
  const SizeCase& c = GetParam();
  std::vector<uint8_t> data = pattern(c.size, 9);
  create_in_root("f", data, kQlEpoch + 5);
  std::vector<uint8_t> d = disk();

  // Group 3 is the lowest free one in the fresh image. A file without data gets no group, and its
  // slot says 0.
  uint16_t first = c.groups == 0 ? 0 : 3;
  // The length in a slot includes the 64 header bytes, so a file of one byte is recorded as 65 and
  // an empty one as 64.
  SlotDesc want{
      .name = "f", .length = static_cast<uint32_t>(c.size + 64), .first_group = first, .ql_date = kQlEpoch + 5};
  EXPECT_EQ(slot_of(Image(d).root_data(), 1), slot_bytes(want));
  EXPECT_EQ(be32(d, 54), 128u) << "the root grew by one slot";
  // Of 128 groups, 0 to 2 are in use, which leaves 125 before the file takes its share.
  EXPECT_EQ(be16(d, 44), 125 - c.groups);
  EXPECT_EQ(Image(d).chain(first).size(), c.groups);
  if (c.groups != 0) {
    // The header area in front of the data must be written as zeros; junk there would mean it was
    // left as found.
    std::vector<uint8_t> stored(64, 0);
    stored.insert(stored.end(), data.begin(), data.end());
    EXPECT_EQ(Image(d).file_data(first, want.length), stored);
    uint16_t last = Image(d).chain(first).back();
    // For 449 bytes of data this is 513 - 512 = 1, so one byte of the second group is used and the
    // other 511 must still be 0xEE.
    size_t used = (c.size + 64) - (c.groups - 1) * kGb;
    EXPECT_TRUE(std::all_of(d.data() + last * kGb + used, d.data() + (last + 1) * kGb,
                            [](uint8_t v) { return v == 0xEE; }))
        << "the rest of the last group keeps what the image held";
  }
  expect_consistent(bytes_now());
}

// The sizes sit on both sides of a group's edge: 448 + 64 = 512 fits in one group, 449 + 64 = 513
// needs two, 960 fits in two and 961 needs three. 5000 + 64 = 5064 runs past nine groups, 4608
// bytes, into a tenth.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamSize,
                         testing::Values(SizeCase{0, 0}, SizeCase{1, 1}, SizeCase{kGb - 64, 1},
                                         SizeCase{kGb - 63, 2}, SizeCase{2 * kGb - 64, 2},
                                         SizeCase{2 * kGb - 63, 3}, SizeCase{5000, 10}),
                         [](const testing::TestParamInfo<SizeCase>& i) {
                           return numbered("Bytes", static_cast<long long>(i.param.size));
                         });

// The type and dataspace are what the new slot should hold; both are 0 when the trailer does not
// count.
struct TrailerCase {
  const char* name;
  std::vector<uint8_t> data;
  uint16_t type;
  uint32_t dataspace;
};

class Trailer : public Entries, public testing::WithParamInterface<TrailerCase> {};

TEST_P(Trailer, ExecutableOnlyWithANonZeroDataspace) {
  const TrailerCase& c = GetParam();
  create_in_root("prog", c.data);
  std::vector<uint8_t> slot = slot_of(Image(disk()).root_data(), 1);
  // Within a slot the length is at byte 0, the type at 4, the dataspace at 6 and the first group
  // at 58, with the high byte first.
  EXPECT_EQ(be16(slot, 4), c.type);
  EXPECT_EQ(be32(slot, 6), c.dataspace);
  EXPECT_EQ(be32(slot, 0), c.data.size() + 64) << "the trailer stays in the data";
  std::vector<uint8_t> stored(64, 0);
  stored.insert(stored.end(), c.data.begin(), c.data.end());
  EXPECT_EQ(Image(disk()).file_data(be16(slot, 58), be32(slot, 0)), stored);
  expect_consistent(bytes_now());
}

// A trailer counts only as the very last bytes, with its mark in exact case and a dataspace other
// than zero. The first three rows meet this, up to the largest 32-bit value and with no data in
// front; each of the others breaks one condition and must give a plain file.
INSTANTIATE_TEST_SUITE_P(
    Streams, Trailer,
    testing::Values(TrailerCase{"Dataspace1234", with_trailer(pattern(100), "XTcc", 0x1234), 1, 0x1234},
                    TrailerCase{"LargestDataspace", with_trailer(pattern(1000), "XTcc", 0xFFFFFFFF), 1, 0xFFFFFFFF},
                    TrailerCase{"TrailerAlone", with_trailer({}, "XTcc", 5), 1, 5},  // the trailer alone
                    TrailerCase{"ZeroDataspace", with_trailer(pattern(100), "XTcc", 0), 0, 0},
                    TrailerCase{"WrongCaseOfTheMark", with_trailer(pattern(100), "XTCC", 7), 0, 0},
                    TrailerCase{"ShorterThanATrailer", {'X', 'T', 'c', 'c', 0, 0, 9}, 0, 0},  // shorter than a trailer
                    TrailerCase{"AByteAfterTheTrailer", followed_by(with_trailer(pattern(10), "XTcc", 7), 1), 0, 0}),
    [](const testing::TestParamInfo<TrailerCase>& i) { return std::string(i.param.name); });

// A host File read by position and bytes read before make the same file
// as the stream does, trailer and all.
TEST_P(Trailer, TheSameFromAFileAndFromBytesReadBefore) {
  const TrailerCase& c = GetParam();
  memory.put("/host/prog", c.data);
  FilePtr file;
  ASSERT_EQ(memory.open("/host/prog", kOpenRead, &file), 0);
  int read_error = 0;
  // One parent entry serves both calls, so the first creation's new length must be in it for the
  // second to extend the root correctly.
  DirEntry root = img.root_dir;
  ASSERT_TRUE(create_entry(img, "from_file", root, FileData(*file, &read_error), 0));
  ASSERT_TRUE(create_entry(img, "from_bytes", root, FileData(std::span<const uint8_t>(c.data)), 0));
  // Read failures are reported through this variable and not by the data itself, so it is checked
  // apart from the results of the two calls.
  EXPECT_EQ(read_error, 0);
  std::vector<uint8_t> stored(64, 0);
  stored.insert(stored.end(), c.data.begin(), c.data.end());
  Image image(disk());
  // Slot 0 is the root's own header, so the two files are in slots 1 and 2 in the order they were
  // made.
  for (size_t k : {size_t{1}, size_t{2}}) {
    std::vector<uint8_t> slot = slot_of(image.root_data(), k);
    EXPECT_EQ(be16(slot, 4), c.type) << k;
    EXPECT_EQ(be32(slot, 6), c.dataspace) << k;
    EXPECT_EQ(image.file_data(be16(slot, 58), be32(slot, 0)), stored) << k;
  }
  expect_consistent(bytes_now());
}

// The root grows by the new slot: the header goes out once to take the
// file's groups off the free chain before the map links them, and once more
// for the root's new length, after the slot is written.
TEST_F(Entries, CreationInAGrowingRootWritesTheHeaderBeforeTheLinksAndAfterTheSlot) {
  CountingIo io;
  with_faults(img, io);
  // Taken before the creation; each write of the header adds one to this counter, at byte 30, so
  // two writes must show as plus two on disk.
  uint16_t count = img.header.access_count;
  // 700 + 64 = 764 bytes take two groups, so there is a link between groups for the map to record.
  create_in_root("f", pattern(700));
  EXPECT_EQ(io.header_writes, 2);
  std::vector<uint8_t> d = disk();
  EXPECT_EQ(be16(d, 30), count + 2);
  expect_consistent(bytes_now());
}

TEST_F(Entries, NamesAreCutToThirtySix) {
  std::string long_name(40, 'n');
  // The letters run through the alphabet instead of repeating one, so a name cut at the wrong
  // place or from the wrong end would differ.
  for (size_t i = 0; i < long_name.size(); ++i) long_name[i] = static_cast<char>('a' + i % 26);
  create_in_root(long_name, std::vector<uint8_t>{});
  // The name's length is at byte 14 of the slot and its characters start at 16, so 36 of them end
  // just before byte 52.
  std::vector<uint8_t> slot = slot_of(Image(disk()).root_data(), 1);
  EXPECT_EQ(be16(slot, 14), 36);
  EXPECT_EQ(std::string(slot.begin() + 16, slot.begin() + 52), long_name.substr(0, 36));
  expect_consistent(bytes_now());
}

TEST_F(Entries, NameIsRelativeOnlyWhenTheParentIsTheCurrentDirectory) {
  create_in_root("a", std::nullopt);
  ASSERT_TRUE(change_dir(img, "a").ok());
  // Only a copy of cur_dir is passed as the parent, so the check two lines on proves that creation
  // finds and updates the current directory's entry itself.
  DirEntry parent = img.cur_dir;
  create("f", parent, std::vector<uint8_t>{});
  EXPECT_EQ(uint32_t{img.cur_dir.length}, 128u) << "the current directory's entry carries the new length";
  std::string long_name(40, 'q');
  // The prefix "a_" is put in front before the cut, so of the 40 letters only 34 remain, as the
  // lookup further down expects.
  create(long_name, parent, std::vector<uint8_t>{});
  EXPECT_EQ(uint32_t{img.cur_dir.length}, 192u);

  // Back at the root, a is no longer the current directory, so the name given for it has to be the
  // full "a_g".
  ASSERT_TRUE(change_dir(img, "").ok());
  auto a = lookup("a", kDir);
  ASSERT_TRUE(a);
  create("a_g", *a, std::vector<uint8_t>{});

  ASSERT_TRUE(lookup("a_f"));
  ASSERT_TRUE(lookup("a_g"));
  auto cut = lookup("a_" + std::string(34, 'q'));
  ASSERT_TRUE(cut);
  EXPECT_EQ(uint16_t{cut->name_len}, 36);
  // Would be found if the directory's name had been put in front of a name that was already full.
  EXPECT_FALSE(lookup("a_a_g"));
  expect_consistent(bytes_now());
}

TEST_F(Entries, FirstFreeSlotIsReused) {
  // The files go to slots 1, 2 and 3, which with the header slot makes a root of 4 * 64 = 256
  // bytes.
  for (const char* n : {"f1", "f2", "f3"}) create_in_root(n, pattern(10));
  remove("f2");
  std::vector<uint8_t> mid = Image(disk()).root_data();
  EXPECT_EQ(mid.size(), 256u) << "a directory never shrinks";
  // A freed slot is cleared to zeros throughout, its old name included.
  EXPECT_EQ(slot_of(mid, 2), std::vector<uint8_t>(64, 0));

  CountingIo io;
  with_faults(img, io);
  create_in_root("f4", std::vector<uint8_t>{});
  std::vector<uint8_t> d = disk();
  // The length is the same as before, so f4 went into the blank slot 2 and was not appended.
  EXPECT_EQ(be32(d, 54), 256u);
  std::vector<uint8_t> root = Image(d).root_data();
  EXPECT_EQ(slot_of(root, 2), slot_bytes({.name = "f4"}));
  EXPECT_EQ(slot_of(root, 1), slot_of(mid, 1));
  EXPECT_EQ(slot_of(root, 3), slot_of(mid, 3));
  EXPECT_GE(io.header_writes, 1);
  expect_consistent(bytes_now());
}

TEST_F(Entries, GrowthIsRecordedInTheParentsSlot) {
  create_in_root("d", std::nullopt);
  for (unsigned i = 1; i <= 8; ++i) {
    // Looked up afresh each time round, since the length in the entry changes with every file
    // added.
    auto d_entry = lookup("d", kDir);
    ASSERT_TRUE(d_entry);
    DirEntry parent = *d_entry;
    create("d_f" + std::to_string(i), parent, pattern(20));
    // The caller's entry and the slot in the root must agree: 64 for the directory's header and 64
    // for each file, so 128 after the first.
    EXPECT_EQ(uint32_t{parent.length}, 64u * (i + 1));
    std::vector<uint8_t> slot = slot_of(Image(disk()).root_data(), 1);
    EXPECT_EQ(be32(slot, 0), 64u * (i + 1)) << "after file " << i;
    EXPECT_EQ(std::string(slot.begin() + 16, slot.begin() + 17), "d");
  }
  std::vector<uint8_t> d = disk();
  std::vector<uint8_t> slot = slot_of(Image(d).root_data(), 1);
  // Eight files and the header slot make 576 bytes, one slot more than a group of 512 holds.
  EXPECT_EQ(Image(d).chain(be16(slot, 58)).size(), 2u) << "nine slots need a second group";
  EXPECT_EQ(be32(d, 54), 128u);
  reopen();
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(lookup("d_f" + std::to_string(i))) << i;
  expect_consistent(bytes_now());
}

// A change hands the directory file it wrote back to the command's cache;
// what is kept must be what the image now holds, through growth past a
// group, the parent's growth record, a removal and a reused slot.
TEST_F(Entries, DirectoryFilesKeptAfterAChangeAreWhatTheImageHolds) {
  // Reads each directory while the cache may answer, then empties the cache and reads again, so
  // that the second answer has to come from the image. The step's name tells which change left the
  // two different.
  auto expect_kept_true = [&](const std::string& step) {
    for (const DirEntry& e : {img.root_dir, *lookup("d", kDir)}) {
      std::vector<uint8_t> kept = read_chain(img, e);
      img.dirs.clear();
      EXPECT_EQ(kept, read_chain(img, e)) << step << ", " << entry_name(e);
    }
  };
  create_in_root("d", std::nullopt);
  // The eighth file takes the directory past 512 bytes, so the ten cover creations before, at and
  // after the move to a second group.
  for (int i = 1; i <= 10; ++i) {
    DirEntry parent = *lookup("d", kDir);
    create("d_f" + std::to_string(i), parent, pattern(20));
    expect_kept_true("file " + std::to_string(i));
  }
  remove("d_f3");
  expect_kept_true("removal");
  DirEntry parent = *lookup("d", kDir);
  // Goes into slot 3, left blank by the removal, so this checks a write in the middle of a kept
  // directory and not at its end.
  create("d_g", parent, pattern(5));
  expect_kept_true("reuse");
  expect_consistent(bytes_now());
}

// Within one command a directory remembers where its search for a free slot
// may begin; removals and reused slots in between must still send every new
// entry to the first free slot, as a search from the first slot finds it.
// The same steps with the kept directory files dropped before each one are
// the reference.
TEST_F(Entries, FreeSlotSearchWithinOneCommandFindsTheFirstFreeSlot) {
  auto run_steps = [&](bool drop_between) {
    // Both runs must start from identical bytes for their results to be comparable, so the whole
    // image is made anew each time.
    SetUp();
    auto step = [&](auto&& action) {
      // Emptying the cache also drops the remembered starting point, which makes the next search
      // begin at the first slot.
      if (drop_between) img.dirs.clear();
      action();
    };
    auto make = [&](const std::string& name) {
      step([&] {
        DirEntry parent = *lookup("d", kDir);
        create(name, parent, pattern(20));
      });
    };
    create_in_root("d", std::nullopt);
    for (int i = 1; i <= 12; ++i) make("d_f" + std::to_string(i));
    // Slot 7 is freed before slot 3, so the remembered start has to move back a second time. If it
    // stayed at 7, d_g1 would land there and slot 3 would be passed over.
    step([&] { remove("d_f7"); });
    step([&] { remove("d_f3"); });
    make("d_g1");  // f3's slot
    make("d_g2");  // f7's slot
    make("d_g3");  // appended
    step([&] { remove("d_f1"); });
    step([&] {
      auto f5 = find("d_f5");
      DirEntry dead = f5->entry;
      dead.length = 0;  // a slot rewritten as no file is free too
      // The slot stops naming the chain before the chain is freed, so no live entry points at free
      // groups in between. The change is made in the copy called dead, which leaves f5->entry with
      // the old first group for free_chain.
      rewrite_slot(img, f5->parent, f5->entry, &dead);
      free_chain(img, f5->entry);
    });
    make("d_g4");  // f1's slot
    make("d_g5");  // f5's slot
    make("d_g6");  // appended
    return disk();
  };
  std::vector<uint8_t> reference = run_steps(true);
  std::vector<uint8_t> kept = run_steps(false);
  // The whole images are compared, so the groups handed out and the header must match as well as
  // the order of the slots.
  EXPECT_EQ(kept, reference);
  Image image(kept);
  std::optional<Slot> d = image.find("d");
  ASSERT_TRUE(d);
  // Slot 0 of this data is the directory's own header, so index k below is the k-th entry,
  // counting from 1.
  std::vector<uint8_t> dir = image.file_data(d->first_group, d->length);
  auto name_in = [&](size_t k) {
    std::vector<uint8_t> s = slot_of(dir, k);
    return std::string(s.begin() + 16, s.begin() + 16 + be16(s, 14));
  };
  // Spelled out as well as compared, because two runs that went wrong in the same way would still
  // be equal. Slots 13 and 14 are the appended ones, taken only when no earlier slot was free.
  EXPECT_EQ(name_in(1), "d_g4");
  EXPECT_EQ(name_in(3), "d_g1");
  EXPECT_EQ(name_in(5), "d_g5");
  EXPECT_EQ(name_in(7), "d_g2");
  EXPECT_EQ(name_in(13), "d_g3");
  EXPECT_EQ(name_in(14), "d_g6");
  expect_consistent(kept);
}

TEST(RootGrowth, GoesToRootLengthNotToANamelessDirectorySlot) {
  TempDir dir;
  ImageBuilder b(kGb, 64);
  // A directory slot without length or name. Unlike a file's slot of length 0, it does not count
  // as free, and the growth of the root must not be recorded in it.
  SlotDesc nameless{.length = 0, .type = kDir};
  b.set_root({b.header_groups()}, dir_file({nameless}));
  b.save(dir.file("x.win"));
  std::vector<uint8_t> before = read_file(dir.file("x.win"));

  {
    OpenImage img;
    ASSERT_TRUE(open_rw(img, dir.file("x.win")));
    DirEntry parent = img.root_dir;
    File s = stream_of(pattern(30));
    create_entry(img, "f", parent, s.get(), 0);
  }
  std::vector<uint8_t> d = read_file(dir.file("x.win"));
  // The root had its header slot and the nameless one, 128 bytes; the new file adds a third slot
  // for 192.
  EXPECT_EQ(be32(d, 54), 192u);
  std::vector<uint8_t> root = Image(d).root_data();
  EXPECT_EQ(slot_of(root, 1), slot_bytes(nameless)) << "a directory slot of length 0 is not reused or changed";
  // Slot 2 begins at byte 128 and its name 16 bytes further on.
  EXPECT_EQ(std::string(root.begin() + 128 + 16, root.begin() + 128 + 17), "f");

  OpenImage again;
  ASSERT_TRUE(open_rw(again, dir.file("x.win")));
  DirEntry start = again.root_dir;
  EXPECT_TRUE(find_entry(again, "f", 0, start, kFindRecurse));
  expect_consistent(dir.file("x.win"));
}

TEST_F(Entries, NewDirectoryIsOneZeroedGroup) {
  create_in_root("d", std::nullopt, kQlEpoch + 9);
  std::vector<uint8_t> d = disk();
  // A new directory is 64 bytes long, its header alone, yet it is given a group at once, unlike an
  // empty file.
  EXPECT_EQ(slot_of(Image(d).root_data(), 1), slot_bytes({.name = "d", .length = 64, .type = kDir, .first_group = 3,
                                                     .ql_date = kQlEpoch + 9}));
  // The group held 0xEE beforehand, so zeros to its very end show that all of it was written and
  // not just the header.
  EXPECT_TRUE(std::all_of(d.begin() + 3 * kGb, d.begin() + 4 * kGb, [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(Image(d).chain(3), (std::vector<uint16_t>{3}));
  EXPECT_EQ(be16(d, 44), 124);
  expect_consistent(bytes_now());
}

TEST_F(Entries, RemovalBlanksTheSlotAndFreesTheChain) {
  create_in_root("keep", pattern(10));
  // The file keep has group 3, and 1000 + 64 = 1064 bytes need three more.
  create_in_root("big", pattern(1000));  // groups 4, 5, 6
  std::vector<uint8_t> before = disk();
  CountingIo io;
  with_faults(img, io);
  remove("big");
  std::vector<uint8_t> d = disk();
  std::vector<uint8_t> root = Image(d).root_data();
  EXPECT_EQ(root.size(), 192u);
  EXPECT_EQ(slot_of(root, 2), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(slot_of(root, 1), slot_of(Image(before).root_data(), 1));
  EXPECT_EQ(be16(d, 44), be16(before, 44) + 3);
  std::vector<uint16_t> free = Image(d).free_chain();
  // The freed groups go to the front of the free chain, last one first, ahead of group 7 where the
  // chain began before.
  EXPECT_EQ((std::vector<uint16_t>(free.begin(), free.begin() + 4)), (std::vector<uint16_t>{6, 5, 4, 7}));
  EXPECT_EQ(be16(d, 30), be16(before, 30) + 1);
  EXPECT_GE(io.header_writes, 1);
  expect_consistent(bytes_now());
}

// The parameter is the number of the slot to remove, counted with the root's header as slot 0.
class RemoveEmptyFile : public testing::TestWithParam<size_t> {};

// Root slots: 1 blank, 2 e1 and 3 e2 (empty files, no group), 4 g (a file).
TEST_P(RemoveEmptyFile, BlanksItsOwnSlotOnly) {
  const std::vector<SlotDesc> slots = {blank_slot(), {.name = "e1"}, {.name = "e2"},
                                       {.name = "g", .length = 100, .first_group = 9}};
  // Indexed by slot number; the first two are fillers for the header and the blank slot, which the
  // parameters do not use.
  const std::string names[] = {"", "", "e1", "e2", "g"};
  size_t k = GetParam();
  TempDir dir;
  ImageBuilder b(kGb, 64);
  // Only g owns a group. The two empty files both have none, so their first group cannot tell them
  // apart, and taking e2 out must not blank e1.
  b.put_chain({9}, pattern(100));
  b.set_root({b.header_groups()}, dir_file(slots));
  b.save(dir.file("x.win"));
  std::vector<uint8_t> root_before = Image(read_file(dir.file("x.win"))).root_data();
  {
    OpenImage img;
    ASSERT_TRUE(open_rw(img, dir.file("x.win")));
    DirEntry root = img.root_dir;
    auto hit = find_entry(img, names[k], 0, root, kFindRecurse);
    ASSERT_TRUE(hit);
    remove_entry(img, hit->entry, hit->parent);
  }
  std::vector<uint8_t> expected = root_before;
  // Everything else must stay byte for byte, the root's length too, since a removal does not
  // shrink a directory.
  std::fill_n(expected.data() + 64 * k, 64, 0);
  EXPECT_EQ(Image(read_file(dir.file("x.win"))).root_data(), expected);
  expect_consistent(dir.file("x.win"));
}

INSTANTIATE_TEST_SUITE_P(Slots, RemoveEmptyFile, testing::Values(2, 3, 4),
                         [](const testing::TestParamInfo<size_t>& i) {
                           return numbered("Slot", static_cast<long long>(i.param));
                         });

// A full disk in the middle of a creation. Root (one full group, seven
// slots): s, a directory of one full group; fill, a file holding every
// group that is neither header, root, s nor free; five empty files.
struct FullCase {
  // Turned into the test's name by camel_name, so the texts must stay distinct.
  const char* what;
  bool into_s;                  // parent s rather than the root
  std::optional<size_t> size;   // stream size; none: a directory
  std::vector<uint16_t> free;   // the free chain, in order
};

// Found by the test framework through the type's namespace, so a failure shows the text of the
// case instead of the struct's raw bytes.
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.what; }

class DiskFull : public testing::TestWithParam<FullCase> {};

TEST_P(DiskFull, GivesEveryGroupBackAndRecordsTheFault) {
  const FullCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("x.win");
  ImageBuilder b(kGb, 64);
  const uint16_t root_group = b.header_groups(), s_group = 5;
  std::vector<uint16_t> fill;
  // All groups outside the wanted free chain get an owner, so the creation can draw on nothing but
  // c.free and the image still passes the checker.
  for (uint16_t g = root_group + 1; g < 64; ++g)
    if (g != s_group && std::find(c.free.begin(), c.free.end(), g) == c.free.end()) fill.push_back(g);
  b.put_chain(fill, pattern(fill.size() * kGb));
  // Seven slots and the header fill the group exactly, 8 * 64 = 512, so one more entry forces s to
  // grow.
  std::vector<SlotDesc> s_slots;
  for (int i = 1; i <= 7; ++i) s_slots.push_back({.name = "s_" + std::to_string(i)});
  b.put_chain({s_group}, dir_file(s_slots));
  std::vector<SlotDesc> root_slots = {
      {.name = "s", .length = 512, .type = kDir, .first_group = s_group},
      {.name = "fill", .length = static_cast<uint32_t>(fill.size() * kGb), .first_group = fill.front()}};
  // With s and fill these make seven slots, so the root too is full to the last byte of its group.
  for (int i = 1; i <= 5; ++i) root_slots.push_back({.name = numbered("e", i)});
  b.set_root({root_group}, dir_file(root_slots));
  b.set_free(c.free);
  b.save(path);
  std::vector<uint8_t> before = read_file(path);
  // The starting image has to pass by itself, or a problem found after the failed creation would
  // prove nothing.
  ASSERT_TRUE(check_image_bytes(before).problems.empty()) << check_image_bytes(before).summary();

  // The directory s is not the current one, so the name is given in full.
  std::string new_name = c.into_s ? "s_new" : "new";
  CountingIo io;
  {
    OpenImage img;
    ASSERT_TRUE(open_rw(img, path));
    with_faults(img, io);
    DirEntry parent = img.root_dir;
    if (c.into_s) {
      DirEntry root = img.root_dir;
      auto s = find_entry(img, "s", kDir, root, kFindRecurse);
      ASSERT_TRUE(s);
      parent = s->entry;
    }
    File stream = c.size ? stream_of(pattern(*c.size)) : nullptr;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(create_entry(img, new_name, parent, stream.get(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller says what a full disk means";
    EXPECT_EQ(img.status.code, StatusCode::kDiskFull);
    // Checked while the image is still open: the groups taken for the failed entry must be back in
    // the record as well as on disk.
    EXPECT_EQ(img.header.free_groups, c.free.size()) << "the record's header is as the disk's";
  }
  EXPECT_EQ(io.header_writes, 1) << "the header is written once";

  std::vector<uint8_t> after = read_file(path);
  EXPECT_EQ(Image(after).free_chain(), c.free) << "the same free groups in the same order";
  EXPECT_EQ(be16(after, 44), c.free.size());
  EXPECT_EQ(be16(after, 30), be16(before, 30) + 1);
  for (size_t i = 0; i < 66; ++i) {
    // Bytes 30 and 31 are the counter raised by the one header write, the only part of the header
    // that may differ.
    if (i == 30 || i == 31) continue;
    EXPECT_EQ(after[i], before[i]) << "header byte " << i;
  }
  // The map starts at byte 64 with one 16-bit word for each of the 64 groups, so a group given
  // back with a changed link would show here.
  EXPECT_TRUE(std::equal(after.begin() + 64, after.begin() + 64 + 2 * 64, before.begin() + 64))
      << "every map word is as before";
  EXPECT_EQ(Image(after).root_data(), Image(before).root_data());
  EXPECT_EQ(Image(after).file_data(s_group, 512), Image(before).file_data(s_group, 512));
  ImageCheck check = check_image_bytes(after);
  EXPECT_TRUE(check.problems.empty()) << check.summary();

  OpenImage again;
  ASSERT_TRUE(open_rw(again, path));
  DirEntry root = again.root_dir;
  EXPECT_FALSE(find_entry(again, new_name, 0, root, kFindRecurse)) << "the new entry is absent";
}

// The first file needs five groups and finds three. The second needs 1472 + 64 = 1536 bytes,
// exactly the three there are, and fails only when the root has to grow; the new directory and the
// file into s do the same with a single group. In these cases groups already taken have to be
// given back, while the last one starts with none.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFull,
    testing::Values(FullCase{"file larger than the free space", false, 4 * kGb, {9, 4, 12}},
                    FullCase{"file takes every free group, the root's growth needs one more", false,
                             3 * kGb - 64, {9, 4, 12}},
                    FullCase{"new directory, the root's growth needs a group", false, std::nullopt, {9}},
                    FullCase{"file into s, the growth of s needs a group", true, 100, {9}},
                    FullCase{"no free group at all", false, std::nullopt, {}}),
    [](const testing::TestParamInfo<FullCase>& param_info) { return camel_name(param_info.param.what); });

}  // namespace
}  // namespace vaultix::test
