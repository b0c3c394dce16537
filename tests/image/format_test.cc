// Image creation: the group size chosen for a size, the layout of header,
// map, root directory and free chain, and the zeroed groups: reserved as
// zeros where the host can, written where it cannot.
#include "image/format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/format_commands.h"
#include "image/geometry.h"
#include "support/case_name.h"
#include "support/host_file_facts.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/numbered.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

// The figures format and init show, so that the cases see them on
// standard output as a person does.
ShownProgress shown;

// One expected row. The group size times the group count gives back the image size: 1 MB is 2048
// groups of 512 bytes. The count has to fit 16 bits, so 65535 is its ceiling.
struct SizeCase {
  unsigned megabytes;
  uint16_t group_bytes;
  uint16_t total_groups;
  uint32_t header_groups;  // also the root directory's group
};

class LayoutForSize : public testing::TestWithParam<SizeCase> {};

// The expected header size is one group plus the map at two bytes per group, rounded up to whole
// groups. For 65 MB the map takes 66560 bytes, or 32.5 groups of 2048, so 33 groups and one more
// make 34. Packing the 64 header bytes and the map together would give 33, so this row tells the
// two roundings apart.
TEST_P(LayoutForSize, GroupSizeCountAndHeaderGroups) {
  const SizeCase& c = GetParam();
  Layout l = layout_for_size(c.megabytes);
  EXPECT_EQ(l.group_bytes, c.group_bytes);
  EXPECT_EQ(l.total_groups, c.total_groups);
  EXPECT_EQ(header_groups(l.group_bytes, l.total_groups), c.header_groups);
}

// The rows sit on both sides of each change of group size. At 32 MB, groups of 512 bytes would
// number 65536, one too many for 16 bits, so 1024 bytes and 32768 groups are expected, while 31 MB
// still fits with 63488.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LayoutForSize,
    testing::Values(SizeCase{1, 512, 2048, 9}, SizeCase{10, 512, 20480, 81}, SizeCase{31, 512, 63488, 249},
                    SizeCase{33, 1024, 33792, 67}, SizeCase{63, 1024, 64512, 127},
                    SizeCase{65, 2048, 33280, 34}, SizeCase{100, 2048, 51200, 51},
                    SizeCase{127, 2048, 65024, 65}, SizeCase{129, 4096, 33024, 18},
                    SizeCase{200, 4096, 51200, 26}, SizeCase{255, 4096, 65280, 33},
                    // Exactly at a boundary the table's size would make 65536 groups:
                    // the next larger group is taken.
                    SizeCase{32, 1024, 32768, 65}, SizeCase{64, 2048, 32768, 33},
                    SizeCase{128, 4096, 32768, 17}, SizeCase{256, 8192, 32768, 9}),
    [](const testing::TestParamInfo<SizeCase>& i) { return numbered("Mb", i.param.megabytes); });

// Keeps the first bytes of an image in memory and lets the rest go by,
// checking only that it is zeros; reads beyond the kept part give zeros.
class MemoryIo : public vaultix::File {
 public:
  // The kept bytes start as 0xAA rather than zero, so a test can tell a byte that was written as
  // zero from one that was never written.
  explicit MemoryIo(size_t keep) : kept(keep, 0xAA) {}
  ssize_t read_at(void* buf, size_t n, uint64_t offset) override {
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < n; ++i) {
      size_t at = static_cast<size_t>(offset) + i;
      p[i] = at < kept.size() ? kept[at] : 0;
    }
    return static_cast<ssize_t>(n);
  }
  // A write may lie before the end of the kept part, beyond it, or across it. With 4608 bytes
  // kept, 1024 bytes written at 4096 store their first 512 in the buffer; the other 512 are only
  // compared with zeros and counted.
  ssize_t write_at(const void* buf, size_t n, uint64_t offset) override {
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t at = static_cast<size_t>(offset);
    if (offset == 0) ++header_writes;
    for (size_t i = 0; i < n && at + i < kept.size(); ++i) kept[at + i] = p[i];
    if (at + n > kept.size()) {
      // Index within this write of the first byte past the kept part. A write that starts further
      // out is counted whole, and the test for that comes first because the unsigned subtraction
      // would wrap.
      size_t from = at > kept.size() ? 0 : kept.size() - at;
      static const uint8_t zeros[4096] = {};
      // Compares in steps of the zero block's size; the shorter last step keeps memcmp inside the
      // caller's buffer.
      for (size_t i = from; i < n; i += sizeof zeros)
        if (std::memcmp(p + i, zeros, std::min(sizeof zeros, n - i)) != 0) nonzero_beyond = true;
      beyond_bytes += n - from;
    }
    // The highest offset written so far, not a sum, so it doesn't depend on the order of the
    // writes. size() reports it as the file's length.
    end = std::max(end, at + n);
    return static_cast<ssize_t>(n);
  }
  int size(uint64_t* bytes) override {
    *bytes = end;
    return 0;
  }
  int sync() override { return 0; }
  int resize(uint64_t) override { return 0; }
  // Refusing the reservation makes the format write its zeros through write_at, where they can be
  // counted and checked. The error number is the return value; errno is not set.
  int reserve_zeros(uint64_t, uint64_t) override { return EOPNOTSUPP; }
  int lock(LockMode, bool) override { return 0; }
  void unlock() override {}
  bool is_regular() override { return true; }
  bool is_directory() override { return false; }
  FileId id() override { return {}; }

  std::vector<uint8_t> kept;
  uint64_t beyond_bytes = 0;
  size_t end = 0;
  bool nonzero_beyond = false;
  int header_writes = 0;
};

// The figures of a row depend on each other. The first free group follows the root group, and the
// free count is the total less the header groups and the root: 2048 - 9 - 1 = 2038 for 1 MB. The
// map sectors are one plus the map's own: 66560 / 512 + 1 = 131 for 65 MB.
struct FormatCase {
  unsigned megabytes;
  uint16_t sectors_per_group;
  uint16_t total_groups;
  uint16_t root_group;
  uint16_t first_free;
  uint16_t free_groups;
  uint16_t map_sectors;
};

class FormatLayout : public testing::TestWithParam<FormatCase> {};

// Formats into memory and checks the raw big-endian bytes at their offsets, then the record left
// in memory. Reading the bytes directly keeps the expected layout independent of the code that
// wrote it.
TEST_P(FormatLayout, HeaderAndMapOfAFreshImage) {
  const FormatCase& c = GetParam();
  Layout l = layout_for_size(c.megabytes);
  ASSERT_EQ(l.group_bytes, c.sectors_per_group * 512);
  const uint32_t g = l.group_bytes, n = l.total_groups, h = c.root_group;

  OpenImage img;
  img.open_flags = O_RDWR;
  // Keeps exactly the groups before the root, so the root group is the first one past the buffer
  // and must arrive as zeros.
  auto memory = std::make_unique<MemoryIo>(size_t{h} * g);
  // The reference is taken before ownership moves to the image record. Moving the pointer leaves
  // the object where it is, so the reference holds as long as the record keeps this file.
  MemoryIo& io = *memory;
  img.file = std::move(memory);
  testing::internal::CaptureStdout();
  format_image(img, "My Disk", l.group_bytes, l.total_groups, &shown);
  testing::internal::GetCapturedStdout();

  const std::vector<uint8_t>& d = io.kept;
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "QLWA");
  EXPECT_EQ(be16(d, 4), 7);
  EXPECT_EQ(std::string(d.begin() + 6, d.begin() + 26), "My Disk             ");
  EXPECT_EQ(be16(d, 30), 1) << "access_count";
  EXPECT_EQ(be16(d, 34), c.sectors_per_group);
  EXPECT_EQ(be16(d, 42), c.total_groups);
  EXPECT_EQ(be16(d, 44), c.free_groups);
  EXPECT_EQ(be16(d, 46), c.map_sectors);
  EXPECT_EQ(d[48], 0x01);
  EXPECT_EQ(d[49], 0x00);
  EXPECT_EQ(be16(d, 50), c.first_free);
  EXPECT_EQ(be16(d, 52), c.root_group);
  EXPECT_EQ(be32(d, 54), 64u);
  // These bytes must have been written as zeros, since untouched ones would still be 0xAA.
  // Together with the checks above they cover the 64-byte header except bytes 28 and 29, which no
  // check here looks at.
  for (size_t i : std::initializer_list<size_t>{26, 27, 32, 33, 36, 37, 38, 39, 40, 41, 58, 59, 60, 61, 62, 63})
    EXPECT_EQ(d[i], 0) << "byte " << i;

  int wrong_words = 0;
  // Each map word names the next group of its chain, and 0 ends a chain. Three chains are
  // expected: the header groups, the root directory alone, and the free groups. For 1 MB the words
  // of groups 8, 9 and 2047 are 0, while group 0 points to 1 and group 10 to 11.
  for (uint32_t grp = 0; grp < n; ++grp) {
    uint16_t want = (grp == h - 1 || grp == h || grp == n - 1) ? 0 : static_cast<uint16_t>(grp + 1);
    // Each wrong word is counted, but only the first five are printed, so a misplaced map doesn't
    // flood the output with thousands of lines.
    if (be16(d, 64 + 2 * size_t{grp}) != want && ++wrong_words <= 5)
      ADD_FAILURE() << "map word of group " << grp << " is " << be16(d, 64 + 2 * size_t{grp}) << ", not " << want;
  }
  EXPECT_EQ(wrong_words, 0);
  EXPECT_TRUE(std::all_of(d.begin() + 64 + 2 * n, d.end(), [](uint8_t v) { return v == 0xAA; }))
      << "the header groups past the map are not written";
  EXPECT_EQ(io.beyond_bytes, uint64_t{n - h} * g) << "every group from the root on is zero-filled once";
  EXPECT_FALSE(io.nonzero_beyond);
  // With the byte count above, this shows that the fill reaches the last group and stops there.
  EXPECT_EQ(io.end, size_t{n} * g);
  ImageCheck check = check_image_bytes(d);  // groups past the kept bytes read as zeros
  EXPECT_TRUE(check.problems.empty()) << check.summary();

  EXPECT_EQ(uint16_t{img.header.group_bytes}, g) << "the record is left in its in-memory form";
  EXPECT_EQ(uint16_t{img.root_dir.first_group}, h);
  EXPECT_EQ(uint32_t{img.root_dir.length}, 64u);
  EXPECT_EQ(uint16_t{img.root_dir.type}, 0x00FF);
  EXPECT_EQ(label_text(img.header), "My Disk");
}

INSTANTIATE_TEST_SUITE_P(Examples, FormatLayout,
                         testing::Values(FormatCase{1, 1, 2048, 9, 10, 2038, 9},
                                         FormatCase{10, 1, 20480, 81, 82, 20398, 81},
                                         FormatCase{65, 4, 33280, 34, 35, 33245, 131},
                                         FormatCase{100, 4, 51200, 51, 52, 51148, 201},
                                         FormatCase{200, 8, 51200, 26, 27, 51173, 201},
                                         FormatCase{256, 16, 32768, 9, 10, 32758, 129}),
                         [](const testing::TestParamInfo<FormatCase>& i) { return numbered("Mb", i.param.megabytes); });

// Compares the whole progress output, backspaces included. The 81 kept groups are the header
// groups of a 10 MB image, so the zero fill passes through without being stored.
TEST(FormatImage, TenMegabytesShowsProgressFiveToNinetyFive) {
  OpenImage img;
  img.open_flags = O_RDWR;
  img.file = std::make_unique<MemoryIo>(81 * 512);
  testing::internal::CaptureStdout();
  format_image(img, "x", 512, 20480, &shown);
  std::string out = testing::internal::GetCapturedStdout();
  std::string want = "Formatting ....";
  for (int p = 5; p <= 95; p += 5) {
    // Each figure is five characters followed by five backspaces, so the next one overwrites it on
    // a terminal. The closing " Done" is also five characters and covers the 95% figure. With the
    // terminating null a figure needs 11 bytes of the buffer.
    char figure[16];
    std::snprintf(figure, sizeof figure, " %3d%%\b\b\b\b\b", p);
    want += figure;
  }
  want += " Done\n";
  EXPECT_EQ(out, want);
}

TEST(FormatImage, RealFileIsZeroFilledAndConsistent) {
  TempDir dir;
  std::string path = dir.file("x.win");
  // The file already has its final size of 2048 * 512 bytes and is full of 0xAA, so zeros found
  // later must come from the format and not from a newly extended file.
  write_file(path, std::vector<uint8_t>(1 << 20, 0xAA));
  OpenImage img;
  ASSERT_EQ(host_env()->open(path, kOpenReadWrite, &img.file), 0);
  img.open_flags = O_RDWR;
  testing::internal::CaptureStdout();
  format_image(img, "Real", 512, 2048, &shown);
  testing::internal::GetCapturedStdout();
  close_image(img);

  std::vector<uint8_t> d = read_file(path);
  ASSERT_EQ(d.size(), 1u << 20);
  EXPECT_GE(allocated_bytes(path), d.size()) << "the image's host space is reserved";
  EXPECT_TRUE(std::all_of(d.begin() + 9 * 512, d.end(), [](uint8_t v) { return v == 0; }));
  // The header and map end at 64 + 4096 = 4160 and the root group starts at 4608; the 448 bytes
  // between must keep their old content.
  EXPECT_TRUE(std::all_of(d.begin() + 64 + 4096, d.begin() + 9 * 512, [](uint8_t v) { return v == 0xAA; }));
  EXPECT_EQ(Image(d).free_chain().size(), 2038u);
  ImageCheck check = check_image_bytes(d);
  EXPECT_TRUE(check.problems.empty()) << check.summary();

  // Opening the result again shows that the bytes on disk are enough to rebuild the record,
  // without anything left over from the formatting one.
  OpenImage again;
  ASSERT_TRUE(open_rw(again, path));
  EXPECT_EQ(uint16_t{again.header.root_group}, 9);
  EXPECT_EQ(uint32_t{again.root_dir.length}, 64u);
}

// The label takes 20 bytes on disk, padded with blanks, and its length is stored apart. The length
// counts blanks that were given, while the text read back drops them: "AB" with two blanks has
// length 4 but reads as "AB".
struct LabelCase {
  std::string given;
  uint16_t label_len;
  std::string on_disk;
  std::string in_memory;
};

class FormatLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(FormatLabel, CutToTwentyAndPaddedWithBlanks) {
  const LabelCase& c = GetParam();
  TempDir dir;
  // The file starts empty, so the format itself has to bring it to the image's size.
  write_file(dir.file("x.win"), {});
  OpenImage img;
  ASSERT_EQ(host_env()->open(dir.file("x.win"), kOpenReadWrite, &img.file), 0);
  img.open_flags = O_RDWR;
  testing::internal::CaptureStdout();
  format_image(img, c.given, 512, 64, &shown);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(label_text(img.header), c.in_memory);
  close_image(img);
  std::vector<uint8_t> d = read_file(dir.file("x.win"));
  EXPECT_EQ(be16(d, 4), c.label_len);
  EXPECT_EQ(std::string(d.begin() + 6, d.begin() + 26), c.on_disk);
  ImageCheck check = check_image_bytes(d);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

INSTANTIATE_TEST_SUITE_P(
    Labels, FormatLabel,
    testing::Values(LabelCase{"", 0, std::string(20, ' '), ""},
                    LabelCase{"My Disk", 7, "My Disk             ", "My Disk"},
                    LabelCase{"ABCDEFGHIJKLMNOPQRSTUVWXY", 20, "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
                    LabelCase{"AB  ", 4, "AB                  ", "AB"}),  // typed blanks count
    [](const testing::TestParamInfo<LabelCase>& i) { return name_part(i.param.given); });

// The host's own transfers, on a host that refuses to reserve space (with
// `refusal`) and whose writes stop at `room` bytes into the file.
class RefusingHostIo : public FileWrapper {
 public:
  RefusingHostIo(FilePtr host, int refusal, uint64_t room)
      : FileWrapper(std::move(host)), refusal_(refusal), room_(room) {}
  ssize_t write_at(const void* buf, size_t n, uint64_t at) override {
    // A write that crosses the limit is cut short and succeeds; only one starting at or past it
    // fails. With room for 524288 bytes, 8192 bytes at 520192 put 4096, and the attempt to write
    // the rest gets ENOSPC.
    if (at >= room_) {
      errno = ENOSPC;
      return -1;
    }
    ssize_t put = inner().write_at(buf, std::min<uint64_t>(n, room_ - at), at);
    if (put > 0) written += static_cast<uint64_t>(put);
    return put;
  }
  int reserve_zeros(uint64_t, uint64_t) override { return refusal_; }
  uint64_t written = 0;

 private:
  int refusal_;
  uint64_t room_;
};

// The host file again, for closing as usual.
FilePtr refusing_release(OpenImage& img) { return static_cast<RefusingHostIo&>(*img.file).release(); }

// The refusal is what reserving returns, and the room is the file offset where writes stop;
// UINT64_MAX means no limit.
struct RefusalCase {
  const char* name;
  int refusal;
  uint64_t room;
  int fill_errno;  // 0: the format completes
};

class FormatWhereTheHostRefuses : public testing::TestWithParam<RefusalCase> {};

// Whatever keeps the host from reserving the space, the groups are written
// as zeros, and a write that fails then stops the format as it always did.
TEST_P(FormatWhereTheHostRefuses, WritesTheZerosAndFailsAsTheWritesDo) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("x.win");
  write_file(path, std::vector<uint8_t>(1 << 20, 0xAA));
  OpenImage img;
  FilePtr host;
  ASSERT_EQ(host_env()->open(path, kOpenReadWrite, &host), 0);
  img.open_flags = O_RDWR;
  auto refusing = std::make_unique<RefusingHostIo>(std::move(host), c.refusal, c.room);
  RefusingHostIo& io = *refusing;
  img.file = std::move(refusing);
  testing::internal::CaptureStdout();
  bool done = format_image(img, "Real", 512, 2048, &shown).ok();
  std::string out = testing::internal::GetCapturedStdout();
  // The result and the byte count are copied here because the next steps take them away: replacing
  // the file destroys the wrapper that the reference points to, and the fault is cleared so that
  // the image can be closed as usual.
  Status status = img.status;
  uint64_t written = io.written;
  img.file = refusing_release(img);
  clear_fault(img);
  close_image(img);

  std::vector<uint8_t> d = read_file(path);
  if (c.fill_errno != 0) {
    EXPECT_FALSE(done);
    EXPECT_EQ(status.code, StatusCode::kFormatFill);
    // The error expected is that of the failed write, not of the refused reservation. The
    // FileTooLarge row separates them: reserving gives EFBIG, the writes give ENOSPC, and ENOSPC
    // must be reported.
    EXPECT_EQ(status.host_errno, c.fill_errno);
    EXPECT_EQ(out, "Formatting ....");
    return;
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(out.substr(out.size() - 6), " Done\n");
  // At least 2039 * 512 = 1043968 bytes. It is a lower bound because the header and map writes
  // pass through the same counter.
  EXPECT_GE(written, (2048u - 9) * 512) << "every group from the root on is written";
  EXPECT_TRUE(std::all_of(d.begin() + 9 * 512, d.end(), [](uint8_t v) { return v == 0; }));
  ImageCheck check = check_image_bytes(d);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FormatWhereTheHostRefuses,
    testing::Values(RefusalCase{"NotSupported", EOPNOTSUPP, UINT64_MAX, 0},
                    RefusalCase{"NoSpaceButTheWritesFit", ENOSPC, UINT64_MAX, 0},
                    RefusalCase{"NoSpaceForTheWrites", ENOSPC, 512 << 10, ENOSPC},
                    RefusalCase{"FileTooLarge", EFBIG, 512 << 10, ENOSPC}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(FormatImage, ReadOnlyRecordChangesNothing) {
  TempDir dir;
  std::string path = dir.file("x.win");
  format_fresh(path, 512, 64);
  std::vector<uint8_t> before = read_file(path);
  OpenImage img;
  img.open_flags = O_RDONLY;
  ASSERT_GT(open_image(img, path), 0);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Status refused = format_image(img, "New", 512, 64, &shown);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(refused.code, StatusCode::kReadOnly);
  EXPECT_EQ(out, "");
  close_image(img);
  // Read after closing, so the comparison also covers anything that closing might write.
  EXPECT_EQ(read_file(path), before);
}

// A header drawn from the clock gets glibc's first rand() after srand of
// the time, on every host: the Linux builds' images stay as they were, and
// other hosts draw the same number in the same second.
TEST(ClockRandom, IsGlibcsFirstRand) {
#ifdef __GLIBC__
  // The seeds include 0 and the values on both sides of 2^31, where a signed and an unsigned
  // reading of the seed differ. Only the low 16 bits of rand() are compared.
  for (unsigned seed : {0u, 1u, 42u, 1766681234u, 2147483647u, 2147483648u, 4294967295u}) {
    std::srand(seed);
    EXPECT_EQ(clock_random(seed), static_cast<uint16_t>(std::rand())) << seed;
  }
#endif
  // Outside the glibc condition, so hosts with another C library are held to the same number. The
  // cast keeps the low 16 bits, 17767.
  EXPECT_EQ(clock_random(1), static_cast<uint16_t>(1804289383));  // glibc's well-known first rand()
}

}  // namespace
}  // namespace vaultix::test
