// Copying files out with cat and cp: the words they take, files of every
// length along chains of either group size, and the XTcc trailer of QL
// executables on host files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/image_reader.h"
#include "support/numbered.h"
#include "support/posix_only.h"

namespace vaultix::test::core {
namespace {

// Writes files into an image with wr, copies them out with cat and cp in read-only sessions, and
// compares the printed text and the redirected host files with the bytes kept in memory. One
// session carries many commands, so the expected output is built in command order, with an end
// marker after each response. The trailer cases turn stored files into executables by patching
// their slots between the writing and the exporting session.
const std::string kInvalid = "Invalid argument(s)\n";

// The real QL files, staged under names without trailing blanks.
struct RealFile {
  std::string host, ql;
  std::string bytes;
};

std::vector<RealFile> stage_real_files(const TempDir& dir) {
  std::vector<RealFile> files;
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(realdata_dir() + "/ql-software"))
    if (e.is_regular_file()) paths.push_back(e.path());
  // Folder iteration has no defined order. Sorting gives each file the same number on every run,
  // and with it the same index in the round trip below.
  std::sort(paths.begin(), paths.end());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto n = static_cast<long long>(i);
    RealFile f{dir.file(numbered("real", n)), numbered("r", n), text_of(read_file(paths[i].string()))};
    write_file(f.host, bytes_of(f.bytes));
    files.push_back(f);
  }
  return files;
}

using ExportTest = ImageCase;

TEST_F(ExportTest, WordsAndMissingNames) {
  std::string content(100, 'q');
  prepare("wr " + host_file("h", content) + " boot\nwr " + host_file("empty", "") + " z\nmkdir a\ncd a\nwr " +
          host_file("hx", "nested") + " x\n");
  RunResult r = session(image,
                        "cat\ncp\ncat nothere\ncat nothere > miss.out\ncat boot other\ncp boot > boot.out\n"
                        "cat z\ncp z > z.out\ncat a_x\ncat x\ncd a\ncat x\ncp x > x.out\n",
                        false, {.cwd = dir.path()});
  // The extra word in "cat boot other" is ignored. The file x was written inside a, so from the
  // root only a_x finds it, and plain x works after cd a.
  EXPECT_EQ(r.out, with_eom({"", "", "", "", content, "", "", "", "nested", "", "", "nested", ""}));
  EXPECT_EQ(r.err, kInvalid + kInvalid + "Not found\nNot found\nNot found\n");
  EXPECT_EQ(read_file(dir.file("miss.out")).size(), 0u);
  EXPECT_EQ(text_of(read_file(dir.file("boot.out"))), content);
  EXPECT_EQ(read_file(dir.file("z.out")).size(), 0u);
  EXPECT_EQ(text_of(read_file(dir.file("x.out"))), "nested");
}

TEST_F(ExportTest, DirectoryExportsItsRawSlots) {
  prepare("mkdir a\ncd a\nmkdir b\nwr " + host_file("h", "data") + " x\n");
  Image img = Image::load(image);
  std::optional<Slot> a = img.find("a");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->length, 192u);
  std::vector<uint8_t> data = img.file_data(a->first_group, a->length);
  // The 192 bytes are 64 leading ones and the two slots of b and a_x. cat leaves out the first 64,
  // so 128 come out.
  std::string expected(data.begin() + 64, data.end());
  RunResult r = session(image, "cat a\n", false);
  EXPECT_EQ(r.out, with_eom({expected}));
  EXPECT_EQ(r.err, "");
}

// Every real file in, then out again byte for byte, on images of 512-byte
// and of 2048-byte groups; one file is written over freed groups so that
// its chain is not in order.
void round_trip_real_files(const TempDir& dir, const std::string& image) {
  std::vector<RealFile> files = stage_real_files(dir);
  ASSERT_GT(files.size(), 20u);
  std::string input;
  for (const RealFile& f : files) input += "wr " + f.host + " " + f.ql + "\n";
  // Free the chains of two files and put the largest one over them.
  size_t largest = 0;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].bytes.size() > files[largest].bytes.size()) largest = i;
  // Keeps the two files to delete apart from the largest one and from each other: with the largest
  // at 3 they are 4 and 7, with it at 7 they are 3 and 8. Index 8 exists because more than 20
  // files were required above.
  size_t a = largest == 3 ? 4 : 3, b = largest == 7 ? 8 : 7;
  input += "rm " + files[a].ql + "\nrm " + files[b].ql + "\nrm " + files[largest].ql + "\nwr " + files[largest].host +
           " " + files[largest].ql + "\n";
  RunResult w = session(image, input);
  ASSERT_EQ(w.err, "");
  // The two deleted files are no longer in the image. The higher index goes first, since erasing
  // the lower one would shift it.
  files.erase(files.begin() + static_cast<long>(std::max(a, b)));
  files.erase(files.begin() + static_cast<long>(std::min(a, b)));

  std::vector<uint8_t> img = read_file(image);
  // The index in largest may be stale after the two erasures, so the file is looked up again.
  const RealFile& big = *std::max_element(
      files.begin(), files.end(), [](const RealFile& x, const RealFile& y) { return x.bytes.size() < y.bytes.size(); });
  std::vector<uint16_t> chain = Image(img).chain(Image(img).find(big.ql)->first_group);
  bool ascending = true;
  for (size_t i = 1; i < chain.size(); ++i) ascending = ascending && chain[i] == chain[i - 1] + 1;
  ASSERT_GT(chain.size(), 2u);
  EXPECT_FALSE(ascending) << "the largest file's chain should run over freed groups";

  std::string cats, expected;
  for (const RealFile& f : files) {
    cats += "cat " + f.ql + "\ncp " + f.ql + " > " + f.host + ".out\n";
    expected += f.bytes + kEom + kEom;
  }
  RunResult r = session(image, cats, false);
  // EXPECT_TRUE on the comparison keeps a failure from printing both texts, which hold the
  // contents of all the files.
  EXPECT_TRUE(r.out == expected) << "cat of the real files differs";
  EXPECT_EQ(r.err, "");
  for (const RealFile& f : files) EXPECT_TRUE(text_of(read_file(f.host + ".out")) == f.bytes) << f.ql;
  ImageCheck c = check_image_bytes(read_file(image));
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

TEST_F(ExportTest, RealFilesAt512ByteGroups) { round_trip_real_files(dir, image); }

TEST_F(ExportTest, RealFilesAt2048ByteGroups) {
  // The same megabyte as 512 groups of 2048 bytes, laid out by init.
  std::vector<uint8_t> img = read_file(image);
  // Offset 34 is the sectors per group and 42 the number of groups: 4 * 512 * 512 is 1048576. The
  // old map does not fit these numbers, so init has to run before files are written.
  put16(img, 34, 4);
  put16(img, 42, 512);
  write_file(image, img);
  RunResult r = session(image, "init Big\n");
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(Image(read_file(image)).group_bytes(), 2048u);
  round_trip_real_files(dir, image);
}

class TrailerTest : public ImageCase {
 protected:
  // Makes `name` an executable with `dataspace` by patching its slot.
  void make_executable(const std::string& name, uint32_t dataspace) {
    // Sets the type at slot offset 4 to 1 and the dataspace at offset 6. The whole image is read
    // and written back, so this belongs between sessions, after the one that stored the file.
    std::vector<uint8_t> img = read_file(image);
    size_t slot = Image(img).slot_offset(name);
    put16(img, slot + 4, 0x0001);
    put32(img, slot + 6, dataspace);
    write_file(image, img);
  }
  std::string out(const std::string& name) { return text_of(read_file(dir.file(name))); }
};

TEST_F(TrailerTest, AppendedOnlyToHostFiles) {
  VAULTIX_POSIX_ONLY("the real QL files (some names end in blanks, which Windows folders cannot hold) and POSIX cat");
  std::string code(300, '\0');
  // 13 is odd, so the first 256 products, cut to a byte, cover every byte value once, zero and
  // line feed included.
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<char>(i * 13);
  std::string tiny = text_of(read_file(realdata_dir() + "/ql-software/Diamonds/LevelMax_dm"));
  ASSERT_EQ(tiny.size(), 2u);
  prepare("wr " + host_file("prog", code) + " prog\nwr " + host_file("plain", code) + " plain\nwr " +
          host_file("nods", code) + " nods\nwr " + host_file("tiny", tiny) + " tiny\n");
  make_executable("prog", 4096);
  make_executable("nods", 0);
  make_executable("tiny", 0x12345678);
  write_file(dir.file("app.out"), bytes_of("abc"));
  std::string piped = dir.file("piped.out");
  RunResult r = session(image,
                        "cp prog > prog.out\ncat prog\ncat prog |cat>" + piped +
                            "\ncp prog >> app.out\ncp prog >> new.out\ncp prog > nodir/x\n"
                            "cp plain > plain.out\ncp nods > nods.out\ncp tiny > tiny.out\n",
                        false, {.cwd = dir.path()});
  // The sixth command redirects into a folder that does not exist. Its bytes come out on standard
  // output instead, without a trailer and without an error message.
  EXPECT_EQ(r.out, with_eom({"", code, "", "", "", code, "", "", ""}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(out("prog.out"), code + xtcc(4096));
  // 4096 is 0x00001000, stored high byte first. The length 8 is given because the text holds zero
  // bytes.
  EXPECT_EQ(xtcc(4096), std::string("XTcc\x00\x00\x10\x00", 8));
  EXPECT_EQ(text_of(read_file(piped)), code);
  EXPECT_EQ(out("app.out"), "abc" + code + xtcc(4096));
  EXPECT_EQ(out("new.out"), code + xtcc(4096));
  EXPECT_EQ(out("plain.out"), code);
  EXPECT_EQ(out("nods.out"), code);
  EXPECT_EQ(out("tiny.out"), tiny + xtcc(0x12345678));
}

TEST_F(TrailerTest, NotAppendedTwiceByWriteButAgainByAppend) {
  std::string code(1000, 'c');
  std::string with_trailer = code + xtcc(4096);
  prepare("wr " + host_file("prog", with_trailer) + " prog\n");
  make_executable("prog", 4096);
  RunResult r = session(image, "cp prog > once.out\ncp prog >> twice.out\n", false, {.cwd = dir.path()});
  EXPECT_EQ(r.out, with_eom({"", ""}));
  EXPECT_EQ(r.err, "");
  // The stored file already ends in the trailer its slot calls for, so cp adds none: 1000 + 8 =
  // 1008 bytes.
  EXPECT_EQ(out("once.out"), with_trailer);
  // A file opened for appending cannot be read back, so the trailer goes on.
  EXPECT_EQ(out("twice.out"), with_trailer + xtcc(4096));
}

}  // namespace
}  // namespace vaultix::test::core
