// Making images: format on the command line and as a command, its prompts,
// sizes and labels, the layouts for every group size, and init.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/host_file_facts.h"
#include "support/posix_only.h"

namespace vaultix::test::core {
namespace {

// Makes images at start-up, with the format command and with init, and checks the bytes on disk
// against expected layouts. A Layout holds the numbers for one image size, which feed the expected
// header, map and progress text. The full check goes from header and map on to the zeroed groups,
// the file length and the general image check; the header check alone serves where the file is cut
// short or too large to read whole. The header's random word is copied from the image under test,
// so it can hold any value.
struct Layout {
  int megabytes;
  uint16_t sectors_per_group, total_groups, root_group, first_free, free_groups, map_sectors;
};

// 2048 map words take 4096 bytes, or 8 groups of 512. One more group is counted for the 64-byte
// header in front, which puts the root directory at 9. The first free group is the next, 10, and
// 2048 - 10 = 2038 groups are free.
const Layout k1MB = {1, 1, 2048, 9, 10, 2038, 9};
const Layout k2MB = {2, 1, 4096, 17, 18, 4078, 17};
const Layout k10MB = {10, 1, 20480, 81, 82, 20398, 81};

std::vector<uint8_t> read_prefix(const std::string& path, size_t n) {
  std::vector<uint8_t> bytes(n);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

uint16_t random_of(const std::vector<uint8_t>& img) { return be16(img, 28); }

// Every byte of the header of a fresh image, and every map word.
void expect_fresh_header(const std::vector<uint8_t>& img, const Layout& l, const std::string& label) {
  ASSERT_GE(img.size(), 64 + 2 * size_t{l.total_groups});
  std::vector<uint8_t> h(64, 0);
  std::memcpy(h.data(), "QLWA", 4);
  put16(h, 4, static_cast<uint16_t>(label.size()));
  // The label must have at most 20 characters: the subtraction is unsigned and would wrap to a
  // huge count.
  std::string padded = label + std::string(20 - label.size(), ' ');
  std::memcpy(&h[6], padded.data(), 20);
  put16(h, 28, random_of(img));
  put16(h, 30, 1);
  put16(h, 34, l.sectors_per_group);
  put16(h, 42, l.total_groups);
  put16(h, 44, l.free_groups);
  put16(h, 46, l.map_sectors);
  h[48] = 0x01;
  h[49] = 0x00;
  put16(h, 50, l.first_free);
  put16(h, 52, l.root_group);
  put32(h, 54, 64);
  EXPECT_EQ(std::vector<uint8_t>(img.begin(), img.begin() + 64), h) << l.megabytes << " MB";

  uint32_t n = l.total_groups, root = l.root_group;
  int wrong = 0;
  for (uint32_t g = 0; g < n; ++g) {
    // Three chains end with 0: the groups of header and map, the root directory and the free
    // groups. In a 1 MB image those ends are 8, 9 and 2047, while 10 points to 11 and so on.
    bool ends = g == root - 1 || g == root || g == n - 1;
    uint16_t want = ends ? 0 : static_cast<uint16_t>(g + 1);
    // Counts each wrong word but reports only the first five, so that a broken map does not flood
    // the log.
    if (be16(img, 64 + 2 * size_t{g}) != want && wrong++ < 5)
      ADD_FAILURE() << l.megabytes << " MB: map word of group " << g << " is " << be16(img, 64 + 2 * size_t{g});
  }
}

// A fresh image in full: header, map, zeros from the root directory on, and
// the file's length.
void expect_fresh_image(const std::string& path, const Layout& l, const std::string& label) {
  std::vector<uint8_t> img = read_file(path);
  expect_fresh_header(img, l, label);
  uint32_t gb = uint32_t{l.sectors_per_group} * 512;
  EXPECT_EQ(img.size(), size_t{l.total_groups} * gb);
  size_t first_nonzero = img.size();
  for (size_t i = size_t{l.root_group} * gb; i < img.size(); ++i)
    if (img[i] != 0) {
      first_nonzero = i;
      break;
    }
  EXPECT_EQ(first_nonzero, img.size()) << "data groups are not all zero";
  ImageCheck c = check_image_bytes(img);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

TEST(Format, TenMegabyteExample) {
  TempDir dir;
  std::string path = dir.file("x.win");
  RunResult r = run_vaultix({.args = {"-w", "-c", "info", path, "10", "My", "Disk"}});
  std::vector<uint8_t> img = read_file(path);
  std::string progress = "Formatting ....";
  // Each step is padded to five characters, and the five backspaces take the cursor back so that
  // the next step overwrites it.
  for (int p = 5; p <= 95; p += 5) progress += (p < 10 ? "   " : "  ") + std::to_string(p) + "%\b\b\b\b\b";
  progress += " Done\n";
  // Formatting at start-up is not a command, so the single end marker belongs to info. The words
  // after the size form one label. Free space is 20398 * 512 / 1048576 = 9.96.
  EXPECT_EQ(r.out, progress + "Info for QXL file " + path +
                       " \n"
                       "Label My Disk\n"
                       "Sector size 512 bytes\n"
                       "Total sectors 20480 (10.00 Mb, on disk 10485760 b)\n"
                       "Free  sectors 20398 (9.96 Mb)\n"
                       "Formatted 81, (map len 81*512), rand " +
                       std::to_string(random_of(img)) + ", access 1\n" + kEom);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expect_fresh_image(path, k10MB, "My Disk");
}

// At 32 MB the map is 32768 words, 65536 bytes or 64 groups of 1024; with the one added for the
// header the root is group 65. A count of 65536 groups would not fit the header's 16-bit field.
TEST(Format, LayoutsOfSmallAndBoundarySizes) {
  // 32 MB would need 65536 groups of 512 bytes; it gets 1024-byte groups.
  for (const Layout& l : {k1MB, k2MB, Layout{32, 2, 32768, 65, 66, 32702, 129}}) {
    TempDir dir;
    std::string path = dir.file("x.win");
    RunResult r = run_vaultix({.args = {"-w", "-c", "pwd", path, std::to_string(l.megabytes), "L"}});
    EXPECT_EQ(r.out, format_progress(l.root_group, l.total_groups) + "/\n" + kEom) << l.megabytes;
    EXPECT_EQ(r.err, "");
    expect_fresh_image(path, l, "L");
  }
}

// The 65 MB row shows the rounding: 33280 map words take 66560 bytes, 32.5 groups of 2048. That is
// rounded up to 33 before the header's group is added, so the root is group 34, although header
// and map together would fit in 33 groups.
TEST(Format, LayoutsOfLargeSizes) {
  VAULTIX_POSIX_ONLY("a file size limit (ulimit -f)");
  // The header and the map are written before the zero-fill, so a file-size
  // limit of about a megabyte keeps these images small and leaves the
  // layout to check.
  const std::vector<Layout> layouts = {
      {64, 4, 32768, 33, 34, 32734, 129},  {65, 4, 33280, 34, 35, 33245, 131},  {100, 4, 51200, 51, 52, 51148, 201},
      {128, 8, 32768, 17, 18, 32750, 129}, {200, 8, 51200, 26, 27, 51173, 201}, {256, 16, 32768, 9, 10, 32758, 129},
  };
  for (const Layout& l : layouts) {
    TempDir dir;
    std::string path = dir.file("x.win");
    RunResult r = run_vaultix(
        {.args = {"-w", "-c", "pwd", path, std::to_string(l.megabytes), "L"}, .shell_prefix = "ulimit -f 2048;"});
    // The limit is hit before the first percentage is printed. No session follows the failed
    // format, so neither pwd's answer nor an end marker appears, and the exit status is still 0.
    EXPECT_EQ(r.out, "Formatting ....") << l.megabytes;
    EXPECT_EQ(r.err, "Format: File too large\n") << l.megabytes;
    EXPECT_EQ(r.status, 0);
    expect_fresh_header(read_file(path), l, "L");
  }
}

TEST(Format, LargestSizeInFull) {
  TempDir dir;
  std::string path = dir.file("x.win");
  RunResult r = run_vaultix({.args = {"-w", "-c", "pwd", path, "256", "Big"}});
  Layout l{256, 16, 32768, 9, 10, 32758, 129};
  EXPECT_EQ(r.out, format_progress(l.root_group, l.total_groups) + "/\n" + kEom);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::filesystem::file_size(path), 256u * 1048576);
  EXPECT_GE(allocated_bytes(path), 256u * 1048576) << "the space is reserved, not left sparse";
  expect_fresh_header(read_prefix(path, 1 << 20), l, "Big");
}

TEST(Format, ExistingFileNeedsForce) {
  TempDir dir;
  std::string path = dir.file("x.win");
  format_with_binary(path, 1, "One");
  std::vector<uint8_t> before = read_file(path);
  std::string info_one = "Info for QXL file " + path +
                         " \n"
                         "Label One\n"
                         "Sector size 512 bytes\n"
                         "Total sectors 2048 (1024.00 Kb, on disk 1048576 b)\n"
                         "Free  sectors 2038 (1019.00 Kb)\n"
                         "Formatted 9, (map len 9*512), rand " +
                         std::to_string(random_of(before)) + ", access 1\n";

  // At start-up the format fails and the existing image is opened as usual.
  RunResult r = run_vaultix({.args = {"-w", "-c", "info", path, "2", "Two"}});
  EXPECT_EQ(r.out, info_one + kEom);
  EXPECT_EQ(r.err, "New QXL: File exists\n");
  EXPECT_EQ(read_file(path), before);

  r = session(path, "format " + path + " 2 Two\n");
  EXPECT_EQ(r.out, with_eom({""}));
  EXPECT_EQ(r.err, "New QXL: File exists\n");
  EXPECT_EQ(read_file(path), before);

  r = run_vaultix({.args = {"-W", "-c", "info", path, "2", "Two"}});
  std::vector<uint8_t> after = read_file(path);
  EXPECT_EQ(r.out, format_progress(17, 4096) + "Info for QXL file " + path +
                       " \n"
                       "Label Two\n"
                       "Sector size 512 bytes\n"
                       "Total sectors 4096 (2.00 Mb, on disk 2097152 b)\n"
                       "Free  sectors 4078 (1.99 Mb)\n"
                       "Formatted 17, (map len 17*512), rand " +
                       std::to_string(random_of(after)) + ", access 1\n" + kEom);
  EXPECT_EQ(r.err, "");
  expect_fresh_image(path, k2MB, "Two");

  // Overwriting sets the length exactly, also when the file was longer.
  write_file(path, std::vector<uint8_t>(3 * 1048576 + 5, 0xAA));
  // The old file was longer and filled with 0xAA, so bytes left over at the end or in the data
  // groups would show.
  r = run_vaultix({.args = {"-W", "-c", "pwd", path, "1", "One"}});
  EXPECT_EQ(r.err, "");
  expect_fresh_image(path, k1MB, "One");
}

class FormatCommand : public ImageCase {};

TEST_F(FormatCommand, AsksForAllThreeValuesWithoutLabel) {
  std::string a = dir.file("a.win"), b = dir.file("b.win");
  // Without a label, the path and size given with the command are dropped, and the next three
  // input lines are taken as path, size and label. The file is therefore made at b and not at a,
  // and pwd is read as a command again.
  RunResult r = session(image, "format " + a + " 10\n" + b + "\n2\nMy Label\npwd\n");
  EXPECT_EQ(r.out, with_eom({format_progress(17, 4096), "/\n"}));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(a));
  expect_fresh_image(b, k2MB, "My Label");

  std::string c = dir.file("c.win");
  r = session(image, "format\n" + c + "\n1\nL\n");
  EXPECT_EQ(r.out, with_eom({format_progress(9, 2048)}));
  EXPECT_EQ(r.err, "");
  expect_fresh_image(c, k1MB, "L");

  // An empty label line is a label all the same.
  std::string d = dir.file("d.win");
  r = session(image, "format " + d + "\n" + d + "\n1\n\n");
  EXPECT_EQ(r.out, with_eom({format_progress(9, 2048)}));
  expect_fresh_image(d, k1MB, "");
}

TEST_F(FormatCommand, InputEndingAtAPromptCreatesNothing) {
  std::string a = dir.file("a.win"), b = dir.file("b.win");
  // Input ends before the first, second or third answer, and right after a bare format. The
  // session then prints a line break and its marker.
  const std::vector<std::string> inputs = {"format " + a + " 10\n", "format " + a + " 10\n" + b + "\n",
                                           "format " + a + " 10\n" + b + "\n1\n", "format\n"};
  for (const std::string& input : inputs) {
    RunResult r = session(image, input);
    EXPECT_EQ(r.out, with_eom({"\n"})) << input;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(b));
  }
}

TEST_F(FormatCommand, LabelWordsAndSizeTexts) {
  struct Case {
    std::string words;
    Layout layout;
    std::string label;
  };
  // A label is cut to 20 characters after its words are joined with single spaces. A size is read
  // from its leading digits: 2x gives 2, while 0 and abc both give 1 MB.
  const std::vector<Case> cases = {
      {"1 abcdefghijklmnopqrstuvwxy", k1MB, "abcdefghijklmnopqrst"},
      {"1 A   B\tC", k1MB, "A B C"},
      {"1 abcdefghij klmnopqrstu", k1MB, "abcdefghij klmnopqrs"},
      {"0 L", k1MB, "L"},
      {"abc L", k1MB, "L"},
      {"2x L", k2MB, "L"},
  };
  for (const Case& c : cases) {
    std::string path = dir.file("n.win");
    // These sessions format without force, so the file left by the previous case would be refused.
    std::filesystem::remove(path);
    RunResult r = session(image, "format " + path + " " + c.words + "\n");
    EXPECT_EQ(r.out, with_eom({format_progress(c.layout.root_group, c.layout.total_groups)})) << c.words;
    EXPECT_EQ(r.err, "") << c.words;
    expect_fresh_image(path, c.layout, c.label);
  }
}

TEST_F(FormatCommand, SizesOutsideTheHostFileArithmeticAreRefused) {
  std::string existing = dir.file("old.win");
  format_with_binary(existing, 1, "Old");
  std::vector<uint8_t> before = read_file(existing);
  // 2048 is one above the largest size the message allows. -0 is refused although its value is 0,
  // so the sign itself counts.
  for (const std::string size : {"-1", "-0", "2048", "99999"}) {
    // This build's wording for a size it refuses.
    std::string refusal = "Cannot format " + size + " MB: the size must be 0 to 2047 MB\n";
    std::string fresh = dir.file("new.win");
    RunResult r = session(image, "format " + fresh + " " + size + " L\n");
    EXPECT_EQ(r.out, with_eom({""}));
    EXPECT_EQ(r.err, refusal);
    EXPECT_FALSE(std::filesystem::exists(fresh)) << size;

    r = run_vaultix({.args = {"-W", "-c", "format " + existing + " " + size + " L", image}});
    EXPECT_EQ(r.out, with_eom({""}));
    EXPECT_EQ(r.err, refusal);
    // Even with -W, a refused size leaves the existing file untouched.
    EXPECT_EQ(read_file(existing), before) << size;

    // At start-up the refused format does not end the program: the old image is opened and pwd
    // answers.
    r = run_vaultix({.args = {"-W", "-c", "pwd", existing, size, "L"}});
    EXPECT_EQ(r.out, with_eom({"/\n"}));
    EXPECT_EQ(r.err, refusal);
    EXPECT_EQ(read_file(existing), before) << size;
  }
}

class InitCommand : public ImageCase {};

TEST_F(InitCommand, ReformatsInPlaceAndGoesToTheRoot) {
  prepare("mkdir d\nwr " + host_file("h", std::string(3000, 'h')) + " f\n");
  // The access count has to be above 1 here, or the fresh header check would not show that init
  // sets it back.
  ASSERT_GT(be16(read_file(image), 30), 1);
  RunResult r = session(image, "cd d\ninit New Label\npwd\nls\n");
  EXPECT_EQ(r.out, with_eom({"", format_progress(9, 2048), "/\n", ""}));
  EXPECT_EQ(r.err, "");
  expect_fresh_image(image, k1MB, "New Label");

  // init without a label does not prompt: the next line runs as a command, and the label is empty.
  r = session(image, "init\ninfo\n");
  std::vector<uint8_t> img = read_file(image);
  EXPECT_EQ(r.out, with_eom({format_progress(9, 2048), "Info for QXL file " + image +
                                                           " \n"
                                                           "Label \n"
                                                           "Sector size 512 bytes\n"
                                                           "Total sectors 2048 (1024.00 Kb, on disk 1048576 b)\n"
                                                           "Free  sectors 2038 (1019.00 Kb)\n"
                                                           "Formatted 9, (map len 9*512), rand " +
                                                           std::to_string(random_of(img)) + ", access 1\n"}));
  expect_fresh_image(image, k1MB, "");
}

TEST_F(InitCommand, KeepsTheGroupSizeAndCount) {
  // The same megabyte described as 512 groups of 2048 bytes.
  std::vector<uint8_t> img = read_file(image);
  put16(img, 34, 4);
  put16(img, 42, 512);
  write_file(image, img);
  RunResult r = session(image, "init Big\n");
  EXPECT_EQ(r.out, with_eom({format_progress(2, 512)}));
  EXPECT_EQ(r.err, "");
  // 512 map words take 1024 bytes, half a group of 2048, rounded up to one. With the header's
  // group the root is 2, and 512 - 3 = 509 groups are free. The map length is in sectors: 1024 /
  // 512 + 1 = 3.
  expect_fresh_image(image, {1, 4, 512, 2, 3, 509, 3}, "Big");
}

TEST_F(InitCommand, ReadOnlyImageIsLeftAlone) {
  prepare("mkdir d\n");
  std::vector<uint8_t> before = read_file(image);
  RunResult r = session(image, "cd d\ninit X\npwd\n", false);
  // The refused init still moves the session from d to the root, as pwd shows.
  EXPECT_EQ(r.out, with_eom({"", "", "/\n"}));
  EXPECT_EQ(r.err, "read only filesystem\n");
  EXPECT_EQ(read_file(image), before);
}

}  // namespace
}  // namespace vaultix::test::core
