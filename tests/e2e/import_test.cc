// wr: host files copied into an image through the built binary. Names come
// from the host path or the second word, files land in the deepest existing
// directory their name begins with, replacements are charged only for their
// growth, and the XTcc trailer and the host file's modification time come
// through. Every case that changes the image ends with a consistency check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <filesystem>

#include "support/e2e_session.h"
#include "support/image_reader.h"
#include "support/host_file_facts.h"
#include "support/image_check.h"
#include "support/numbered.h"
#include "support/posix_only.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

using namespace core;
namespace fs = std::filesystem;

constexpr time_t kStamp = 981173106;  // 2001-02-03 04:05:06 UTC

void expect_consistent(const std::string& image) {
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

class Wr : public ::testing::Test {
 protected:
  void SetUp() override { format_with_binary(image, 1, "Test"); }

  std::string host(const std::string& name, const std::string& bytes, time_t mtime = kStamp) {
    std::string path = dir.file(name);
    fs::create_directories(fs::path(path).parent_path());
    write_host(path, bytes, mtime);
    return path;
  }
  RunResult run(const std::string& input, bool rw = true) { return session(image, input, rw, {.cwd = dir.path()}); }
  Image img() const { return Image::load(image); }

  TempDir dir;
  std::string image = dir.file("a.win");
};

struct NameCase {
  std::string host_file;  // created in the test's folder
  std::string setup;      // lines before the wr, each printing nothing
  size_t setup_lines;
  std::string words;      // after "wr "; "@" stands for the test's folder
  std::string stored;
  std::string parent;
};

TEST_F(Wr, NameComesFromHostPathOrSecondWord) {
  VAULTIX_POSIX_ONLY("host file names holding a backslash or a colon, which Windows file names cannot");
  const NameCase cases[] = {
      {"boot.bas", "", 0, "@/boot.bas", "boot_bas", ""},
      {"boot.bas", "mkdir prog\ncd prog\n", 2, "@/boot.bas", "prog_boot_bas", "prog"},
      {"c:\\files\\x.txt", "", 0, "c:\\files\\x.txt", "x_txt", ""},
      {"a/b\\c.d", "", 0, "a/b\\c.d", "b\\c_d", ""},
      {"boot.bas", "", 0, "boot.bas my.file", "my.file", ""},
      {"boot.bas", "mkdir prog\ncd prog\n", 2, "boot.bas v1.2", "prog_v1.2", "prog"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.words);
    format_with_binary(image, 1, "Test");
    host(c.host_file, "hello");
    std::string words = c.words;
    if (words[0] == '@') words = dir.path() + words.substr(1);
    RunResult r = run(c.setup + "wr " + words + "\nls\n");
    std::string shown = c.parent.empty() ? c.stored : c.stored.substr(c.parent.size() + 1);
    EXPECT_EQ(r.out, quiet_lines(c.setup_lines + 1) + file_line(shown, 5, kStamp) + kEom);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Image i = img();
    std::optional<Slot> s = i.find(c.stored);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->parent, c.parent);
    EXPECT_EQ(s->raw, slot_bytes({.name = c.stored,
                                  .length = 69,
                                  .first_group = s->first_group,
                                  .ql_date = kStamp + kQlEpoch}));
    EXPECT_EQ(i.content(*s), "hello");
    expect_consistent(image);
  }
}

TEST_F(Wr, FileGoesIntoDeepestDirectoryItsNameBegins) {
  struct Case {
    std::vector<std::string> dirs;
    std::string parent;
  };
  const Case cases[] = {
      {{"a", "a_b"}, "a_b"}, {{"a"}, "a"}, {{}, ""}, {{"a_b"}, "a_b"}, {{"a", "a_b", "a_bc", "a_b_nam"}, "a_b"}};
  host("h", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    format_with_binary(image, 1, "Test");
    std::string setup;
    for (const auto& d : c.dirs) setup += "mkdir " + d + "\n";
    RunResult r = run(setup + "wr h a_b_name\n");
    EXPECT_EQ(r.out, quiet_lines(c.dirs.size() + 1));
    EXPECT_EQ(r.err, "");
    std::optional<Slot> s = img().find("a_b_name");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->parent, c.parent);
    EXPECT_EQ(s->length, 68u);
    expect_consistent(image);
  }
}

// A 1 MB image has 2038 free groups of 512 bytes; a file of 1042880 bytes
// (1042944 with its header area) takes 2037 of them.
TEST_F(Wr, RoomCheckChargesOnlyGrowthAndRefusalChangesNothing) {
  const size_t big = 2037 * 512 - 64;
  std::string a(big, 'A'), b(big, 'B');
  host("big_a", a);
  host("big_b", b);
  host("more", std::string(big + 512, 'M'));
  host("tiny", std::string(100, 't'));
  host("tinier", std::string(50, 's'));
  host("small", std::string(1000, 'S'));

  ASSERT_EQ(run("wr big_a big\n").err, "");
  ASSERT_EQ(img().free_groups(), 1);
  std::vector<uint8_t> before = img().bytes();

  // A new file needs d + 1 free groups.
  RunResult r = run("wr big_b other\n");
  EXPECT_EQ(r.out, kEom);
  EXPECT_EQ(r.err, "big_b 512 No room (1 free sectors, 1042944 b wanted 2037)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(img().bytes(), before);

  // A replacement one group longer needs that group and one more.
  r = run("wr more big\n");
  EXPECT_EQ(r.out, kEom);
  EXPECT_EQ(r.err, "more 512 No room (1 free sectors, 1043456 b wanted 1)\n");
  EXPECT_EQ(img().bytes(), before);
  EXPECT_EQ(img().content("big"), a);

  // A replacement of the same size passes with one free group.
  r = run("wr big_b big\n");
  EXPECT_EQ(r.out, kEom);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(img().free_groups(), 1);
  EXPECT_EQ(img().content("big"), b);
  EXPECT_EQ(img().tree().size(), 1u);

  ASSERT_EQ(run("wr tiny tiny\n").err, "");
  ASSERT_EQ(img().free_groups(), 0);
  before = img().bytes();
  // With no free group even a shrinking replacement whose d is 0 is refused.
  r = run("wr tinier tiny\n");
  EXPECT_EQ(r.out, kEom);
  EXPECT_EQ(r.err, "tinier 512 No room (0 free sectors, 114 b wanted 0)\n");
  EXPECT_EQ(img().bytes(), before);

  // A replacement that shrinks by more than a group has a negative d.
  r = run("wr small big\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(img().free_groups(), 2034);
  EXPECT_EQ(img().content("big"), std::string(1000, 'S'));
  EXPECT_EQ(img().content("tiny"), std::string(100, 't'));
  expect_consistent(image);
}

TEST_F(Wr, RefusalsLeaveImageAndCurrentDirectory) {
  std::string h = host("h.txt", "text");
  std::string host_dir = dir.path() + "/hostdir";
  ASSERT_TRUE(fs::create_directory(host_dir));
  ASSERT_EQ(run("mkdir d\ncd d\nmkdir sub\nwr " + h + " kept\n").err, "");
  std::vector<uint8_t> before = img().bytes();
  struct Case {
    std::string command;
    bool rw;
    std::string err;
  };
  const Case cases[] = {
      {"wr " + h + " sub", true, "Can't overwrite directory \"" + h + "\"\nInvalid argument(s)\n"},
      {"wr " + dir.path() + "/missing.txt", true,
       dir.path() + "/missing.txt: No such file or directory\nInvalid argument(s)\n"},
      // A host directory opens for reading but holds no data: it must not
      // replace a file with an empty one.
      {"wr " + host_dir + " kept", true, host_dir + ": Is a directory\nInvalid argument(s)\n"},
      {"wr h.txt", false, "read only filesystem\nInvalid argument(s)\n"},
      {"wr", true, "Invalid argument(s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunResult r = run("cd d\n" + c.command + "\npwd\n", c.rw);
    EXPECT_EQ(r.out, with_eom({"", "", "d\n"}));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(img().bytes(), before);
  }
  // The directory may also be named by the host path alone.
  host("d_sub", "x");
  RunResult r = run("wr d_sub\n");
  EXPECT_EQ(r.err, "Can't overwrite directory \"d_sub\"\nInvalid argument(s)\n");
  EXPECT_EQ(img().bytes(), before);
}

TEST_F(Wr, TrailerMakesExecutableAndRoundTrips) {
  VAULTIX_POSIX_ONLY("the real QL files, some of whose names end in blanks, which Windows folders cannot hold");
  std::string code = text_of(read_file(realdata_dir() + "/ql-software/PaintShop/PaintShop_cde "));
  ASSERT_EQ(code.size(), 174u);
  struct Case {
    std::string payload;
    uint16_t type;
    uint32_t dataspace;
  };
  const Case cases[] = {
      {code + xtcc(4096), 1, 4096},
      {code + xtcc(0), 0, 0},
      {xtcc(4096), 1, 4096},           // the trailer alone is a whole stream
      {code.substr(0, 7), 0, 0},          // shorter than a trailer
      {xtcc(4096) + code, 0, 0},       // a trailer that is not at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.size());
    format_with_binary(image, 1, "Test");
    host("prog_exe", c.payload);
    std::string out = dir.file("out");
    RunResult r = run("wr prog_exe\nls\ncp prog_exe > " + out + "\ncat prog_exe\n");
    int32_t len = static_cast<int32_t>(c.payload.size());
    std::string line = c.type == 1 ? exe_line("prog_exe", len, kStamp, 4096) : file_line("prog_exe", len, kStamp);
    EXPECT_EQ(r.out, with_eom({"", line, "", c.payload}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text_of(read_file(out)), c.payload);
    std::optional<Slot> s = img().find("prog_exe");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->raw, slot_bytes({.name = "prog_exe",
                                  .length = static_cast<uint32_t>(c.payload.size()) + 64,
                                  .type = c.type,
                                  .first_group = s->first_group,
                                  .ql_date = kStamp + kQlEpoch,
                                  .dataspace = c.dataspace}));
    expect_consistent(image);
  }
}

// A big file is copied in reads of 1 MB (the first 64 bytes shorter, for
// the file header): the trailer may lie across two of them.
TEST_F(Wr, TrailerAcrossTheCopysReads) {
  constexpr size_t kFirstRead = (1u << 20) - 64;
  for (size_t before_cut : {size_t{8}, size_t{5}, size_t{4}, size_t{1}, size_t{0}}) {
    SCOPED_TRACE(before_cut);
    format_with_binary(image, 4, "Test");
    std::string payload(kFirstRead - before_cut, '\x5A');
    payload += xtcc(0x2400);
    host("big_exe", payload);
    RunResult r = run("wr big_exe\nls\n");
    EXPECT_EQ(r.out, with_eom({"", exe_line("big_exe", static_cast<int32_t>(payload.size()), kStamp, 0x2400)}));
    EXPECT_EQ(r.err, "");
    expect_consistent(image);
  }
}

// QL dates are unsigned seconds from 1961 to 2097-02-06 06:28:15: a date of
// 2038 or later is neither read as a signed 32-bit time (1901-1961) nor
// stored wrapped, a host date QL cannot hold is stored as the nearest end,
// and clone carries the stored date across unchanged.
TEST_F(Wr, DateIsHostModificationTime) {
  constexpr time_t kFirstQl = -283996800;  // 1961-01-01 00:00:00, QL date 0
  constexpr time_t kLastQl = 4010970495;   // 2097-02-06 06:28:15, QL date 2^32-1
  struct Case {
    const char* what;
    time_t mtime;
    uint32_t ql_date;
    time_t shown;
  };
  const Case cases[] = {
      {"2001", kStamp, 1265169906u, kStamp},
      {"the Unix epoch", 0, 283996800u, 0},
      {"1965", -157766400, 126230400u, -157766400},
      {"the last signed 32-bit second", 2147483647, 2431480447u, 2147483647},
      {"the second after it", 2147483648, 2431480448u, 2147483648},
      {"2040-02-29", 2214129600, 2498126400u, 2214129600},
      {"the last QL second", kLastQl, UINT32_MAX, kLastQl},
      {"the second after the last", kLastQl + 1, UINT32_MAX, kLastQl},
      {"2200", 7258118400, UINT32_MAX, kLastQl},
      {"the first QL second", kFirstQl, 0u, kFirstQl},
      {"the second before the first", kFirstQl - 1, 0u, kFirstQl},
      {"1901", INT32_MIN, 0u, kFirstQl},
  };
  std::string other = dir.file("other.win");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    format_with_binary(image, 1, "Test");
    format_with_binary(other, 1, "Other");
    std::string f = host("f", "12345678", c.mtime);  // its change time is now
    // Asked of the host directly: the Windows runtime's stat has no dates before 1970.
    ASSERT_EQ(mtime_ns(f), int64_t{c.mtime} * 1000000000) << "the host's file system cannot hold this date";
    RunResult r = run("wr f\nls\nclone _ other.win;_\n");
    EXPECT_EQ(r.out, with_eom({"", file_line("f", 8, c.shown), ""}));
    EXPECT_EQ(r.err, "");
    std::optional<Slot> s = img().find("f");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->date, c.ql_date);
    std::optional<Slot> copied = Image::load(other).find("f");
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->date, c.ql_date);
    expect_consistent(image);
    expect_consistent(other);
  }
}

// Eight slots of a directory fill 576 bytes, more than one 512-byte group.
TEST_F(Wr, GrowthIsRecordedAndCurrentDirectoryKept) {
  std::string script = "mkdir d\ncd d\n";
  std::string listing;
  for (int k = 1; k <= 8; ++k) {
    host(numbered("h", k), std::string(static_cast<size_t>(k), 'x'));
    script += "wr h" + std::to_string(k) + " f" + std::to_string(k) + "\n";
    listing += file_line(numbered("f", k), k, kStamp);
  }
  RunResult r = run(script + "pwd\nls\ncd\nls\n");
  EXPECT_EQ(r.out, quiet_lines(10) + with_eom({"d\n", listing, "", dir_line("d", 512)}));
  EXPECT_EQ(r.err, "");
  Image i = img();
  std::optional<Slot> d = i.find("d");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->length, 576u);
  EXPECT_EQ(i.chain(d->first_group).size(), 2u);
  EXPECT_EQ(i.find("d_f8")->parent, "d");
  EXPECT_EQ(i.root_length(), 128u);
  expect_consistent(image);

  // The root's growth goes to root_length and survives a new session.
  script.clear();
  listing = dir_line("d", 512);
  for (int k = 1; k <= 7; ++k) {
    script += "wr h" + std::to_string(k) + " r" + std::to_string(k) + "\n";
    listing += file_line(numbered("r", k), k, kStamp);
  }
  r = run(script + "ls\n");
  EXPECT_EQ(r.out, quiet_lines(7) + with_eom({listing}));
  EXPECT_EQ(img().root_length(), 576u);
  EXPECT_EQ(img().chain(img().root_group()).size(), 2u);
  r = run("ls\n", false);
  EXPECT_EQ(r.out, with_eom({listing}));
  expect_consistent(image);
}

// Other systems can leave a nameless directory slot of length 0; the root
// has no name either, but its growth belongs in root_length.
TEST_F(Wr, RootGrowthIgnoresNamelessDirectorySlot) {
  std::string script, listing;
  for (int k = 1; k <= 6; ++k) {
    host(numbered("h", k), "abc");
    script += "wr h" + std::to_string(k) + "\n";
    listing += file_line(numbered("h", k), 3, kStamp);
  }
  ASSERT_EQ(run(script).err, "");
  std::vector<uint8_t> bytes = img().bytes();
  size_t slot7 = size_t{img().root_group()} * 512 + 7 * 64;
  put32(bytes, 54, 512);
  put16(bytes, slot7 + 4, 0x00FF);
  write_file(image, bytes);
  std::vector<uint8_t> nameless(bytes.begin() + static_cast<long>(slot7), bytes.begin() + static_cast<long>(slot7) + 64);

  host("n", "new");
  listing += file_line("n", 3, kStamp);
  RunResult r = run("wr n\nls\n");
  EXPECT_EQ(r.out, with_eom({"", listing}));
  EXPECT_EQ(r.err, "");
  Image i = img();
  EXPECT_EQ(i.root_length(), 576u);
  std::vector<uint8_t> after(i.bytes().begin() + static_cast<long>(slot7), i.bytes().begin() + static_cast<long>(slot7) + 64);
  EXPECT_EQ(after, nameless);
  EXPECT_EQ(run("ls\n", false).out, with_eom({listing}));
  expect_consistent(image);
}

TEST_F(Wr, LongNamesAreCutBeforeTheyAreLookedUp) {
  const std::string n40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const std::string other40 = n40.substr(0, 36) + "WXYZ";
  host("one", "first");
  host("two", "second!");
  host(n40 + ".txt", "third");
  RunResult r = run("wr one " + n40 + "\nwr two " + other40 + "\n");
  EXPECT_EQ(r.err, "");
  Image i = img();
  ASSERT_EQ(i.tree().size(), 1u);
  EXPECT_EQ(i.tree()[0].name, n40.substr(0, 36));
  EXPECT_EQ(i.content(i.tree()[0]), "second!");
  EXPECT_EQ(i.free_groups(), 2037);

  // The derived name, and the name with the current directory in front.
  r = run("wr " + n40 + ".txt\nmkdir d\ncd d\nwr one " + n40 + "\nwr two " + n40 + "\npwd\n");
  EXPECT_EQ(r.out, quiet_lines(5) + with_eom({"d\n"}));
  EXPECT_EQ(r.err, "");
  i = img();
  ASSERT_EQ(i.tree().size(), 3u);
  EXPECT_EQ(i.content(n40.substr(0, 36)), "third");
  std::optional<Slot> s = i.find("d_" + n40.substr(0, 34));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->parent, "d");
  EXPECT_EQ(i.content(*s), "second!");
  expect_consistent(image);
}

class WrRealFiles : public ::testing::TestWithParam<int> {};

// Every real QL file, copied in under an explicit name (some host names end
// in a blank, which no word can carry) and out again, byte for byte.
TEST_P(WrRealFiles, RoundTripIsByteExact) {
  TempDir dir;
  std::string image = dir.file("r.win");
  format_with_binary(image, GetParam(), "Test");
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(realdata_dir() + "/ql-software"))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 20u);

  std::string wr, cp;
  std::vector<std::string> names;
  for (size_t k = 0; k < files.size(); ++k) {
    std::string base = files[k].filename().string();
    base.erase(base.find_last_not_of(' ') + 1);
    std::string parent = files[k].parent_path().filename().string();
    std::string name = parent == "ql-software" ? base : parent + "_" + base;
    names.push_back(name);
    std::string link = "in" + std::to_string(k);
#ifdef _WIN32
    // Links need rights a Windows user may lack: a dated copy stands in.
    fs::copy_file(files[k], fs_path(dir.file(link)));
    fs::last_write_time(fs_path(dir.file(link)), fs::last_write_time(files[k]));
#else
    fs::create_symlink(files[k], dir.file(link));
#endif
    wr += "wr " + link + " " + name + "\n";
    cp += "cp " + name + " > out" + std::to_string(k) + "\n";
  }
  RunResult r = session(image, wr + cp, true, {.cwd = dir.path()});
  EXPECT_EQ(r.out, quiet_lines(2 * files.size()));
  EXPECT_EQ(r.err, "");
  Image i = Image::load(image);
  EXPECT_EQ(i.group_bytes(), GetParam() == 1 ? 512u : 2048u);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k].string());
    std::string original = text_of(read_file(files[k].string()));
    EXPECT_EQ(text_of(read_file(dir.file("out" + std::to_string(k)))), original);
    std::optional<Slot> s = i.find(names[k]);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->length, original.size() + 64);
    EXPECT_EQ(s->type, 0);
    struct stat st {};
    ASSERT_EQ(stat(files[k].string().c_str(), &st), 0);
    EXPECT_EQ(s->date, static_cast<uint32_t>(st.st_mtime) + kQlEpoch);
  }
  // The same check as check_image_file, on bytes read in large blocks: a
  // 65 MB image read byte by byte takes seconds in sanitizer builds.
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

INSTANTIATE_TEST_SUITE_P(GroupSizes, WrRealFiles, ::testing::Values(1, 65),
                         [](const auto& param_info) { return param_info.param == 1 ? "Groups512" : "Groups2048"; });

}  // namespace
}  // namespace vaultix::test
