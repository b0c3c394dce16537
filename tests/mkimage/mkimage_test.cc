// vaultix-mkimage as a user runs it: a folder's tree into a new image, the
// same bytes from copies of one tree, sizes chosen and refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dir/slots.h"
#include "image/format.h"
#include "image/geometry.h"
#include "image/host_path.h"
#include "image/ql_date.h"
#include "support/e2e_session.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/image_builder.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

namespace fs = std::filesystem;

// Runs the vaultix-mkimage binary on trees made in a temporary folder, then judges it by exit
// status, exact error text and the image it leaves. Images are read back in three ways: parsed by
// the Image class, copied out by a vaultix session, and passed to the consistency checks. The
// statuses follow one scheme: 0 for a full copy, 1 when an entry was skipped but the image was
// still made, 2 when the run was refused and no image written. The size tests work out the
// expected group counts from the same layout functions as the image format.
constexpr int64_t kEpoch = 1500000000;  // 2017-07-14

std::string text_of(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// write_file, with the folders on its way made.
void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  write_file(path, bytes);
}

void set_mtime(const std::string& path, int64_t when) { core::set_mtime(path, static_cast<time_t>(when)); }

// Drops any SOURCE_DATE_EPOCH the test run itself inherited, since it would override the files'
// dates; a test that wants it passes it in env. An empty cwd is the default, for tests that give
// full paths.
RunResult mkimage(std::vector<std::string> args, std::vector<std::string> env = {}, std::string cwd = {}) {
  RunOptions o;
  o.program = VAULTIX_MKIMAGE_BINARY;
  o.args = std::move(args);
  o.env = std::move(env);
  o.unset_env = {"SOURCE_DATE_EPOCH"};
  o.cwd = std::move(cwd);
  return run_vaultix(o);
}

// A tree with what an image must hold: nested folders, an executable, an
// empty file, files of exactly one group and one byte more, and the real QL
// files. Host path (relative) -> bytes.
std::map<std::string, std::string> make_tree(const std::string& root) {
  std::map<std::string, std::string> files;
  // Writes the file and records it together, so the returned map is what the image is expected to
  // hold.
  auto put = [&](const std::string& rel, const std::string& bytes) {
    put_file(root + "/" + rel, bytes_of(bytes));
    files[rel] = bytes;
  };
  // 900 bytes of data followed by a trailer naming a dataspace of 4096: the image must show this
  // file as an executable with that dataspace.
  std::string exe = text_of(pattern(900, 7));
  uint8_t trailer[kTrailerBytes];
  make_trailer(trailer, 4096);
  exe.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
  put("progs/game_exe", exe);
  put("progs/deep/er/note", "deep\n");
  put("empty", "");
  // A file's first group also holds a 64-byte header: 448 + 64 fills 512 bytes exactly, while the
  // 449 bytes of the next file spill into a second group.
  put("one_group", text_of(pattern(512 - 64, 1)));
  put("one_more", text_of(pattern(512 - 63, 2)));
  // An empty folder has no bytes to compare, so it stays out of the map and a test looks it up by
  // name.
  fs::create_directories(root + "/hollow");
  for (const auto& e : fs::recursive_directory_iterator(realdata_dir() + "/ql-software")) {
    if (!e.is_regular_file()) continue;
    std::string rel = "ql/" + fs::relative(e.path(), realdata_dir() + "/ql-software").generic_string();
    put(rel, text_of(read_file(e.path().string())));
  }
  return files;
}

// The QL name of a tree file: its path with '/' as '_'.
std::string ql_name(std::string rel) {
  for (char& c : rel)
    if (c == '/') c = '_';
  return rel;
}

// Checks the image twice, with the check built into the tests and with the separate checker
// program, which must exit with 0.
void expect_checks_clean(const std::string& image) {
  ImageCheck check = check_image_file(image);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
  RunOptions o;
  o.program = check_binary();
  o.args = {image};
  RunResult r = run_vaultix(o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

class MkImage : public testing::Test {
 protected:
  TempDir dir;
};

TEST_F(MkImage, CopiesOfATreeAtOtherTimesAndPlacesGiveTheSameBytes) {
  std::string first = dir.file("a/tree"), second = dir.file("b/elsewhere/copy");
  auto files = make_tree(first);
  fs::create_directories(fs::path(second).parent_path());
  fs::copy(first, second, fs::copy_options::recursive);
  // The trees get different dates, both later than kEpoch, so equal images show that the epoch was
  // used in place of the files' own dates.
  for (const auto& e : fs::recursive_directory_iterator(first)) set_mtime(e.path().string(), kEpoch + 1000);
  for (const auto& e : fs::recursive_directory_iterator(second)) set_mtime(e.path().string(), kEpoch + 999999);
  std::string epoch = "SOURCE_DATE_EPOCH=" + std::to_string(kEpoch);

  RunResult one = mkimage({first, dir.file("one.win")}, {epoch});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out + one.err, "");
  // The second run names its tree and image by relative paths from another working folder, so a
  // path that leaked into the image would make the bytes differ.
  RunResult two = mkimage({"elsewhere/copy", "../two.win"}, {epoch}, dir.file("b"));
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(read_file(dir.file("one.win")), read_file(dir.file("b/../two.win")));

  // Two equal images could still be equally wrong, so one is compared with the tree itself.
  Image image = Image::load(dir.file("one.win"));
  for (const auto& [rel, bytes] : files) {
    auto slot = image.find(ql_name(rel));
    ASSERT_TRUE(slot) << rel;
    EXPECT_EQ(image.content(*slot), bytes) << rel;
    EXPECT_EQ(slot->date, ql_date_of_unix(kEpoch)) << rel;
  }
  EXPECT_EQ(image.find("progs_game_exe")->type, kTypeExecutable);
  EXPECT_EQ(image.find("progs_game_exe")->dataspace, 4096u);
  EXPECT_EQ(image.find("hollow")->type, kTypeDirectory);
  expect_checks_clean(dir.file("one.win"));
}

TEST_F(MkImage, ReadsBackWithVaultix) {
  auto files = make_tree(dir.file("tree"));
  ASSERT_EQ(mkimage({dir.file("tree"), dir.file("x.win")}).status, 0);
  std::string commands;
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& [rel, bytes] : files) {
    if (rel.back() == ' ') continue;  // a trailing blank does not survive the command line
    // Numbered by the files taken so far, not by QL name, so each output has its own plain host
    // name.
    std::string out = dir.file("out" + std::to_string(wanted.size()));
    commands += "cp " + ql_name(rel) + " > " + out + "\n";
    wanted.emplace_back(out, bytes);
  }
  RunResult r = core::session(dir.file("x.win"), commands, false);
  EXPECT_EQ(r.err, "");
  for (const auto& [out, bytes] : wanted) EXPECT_EQ(text_of(read_file(out)), bytes) << out;
}

TEST_F(MkImage, WithoutTheEpochDatesAreTheFilesOwn) {
  put_file(dir.file("tree/f"), bytes_of("x"));
  set_mtime(dir.file("tree/f"), kEpoch + 77);
  ASSERT_EQ(mkimage({dir.file("tree"), dir.file("x.win")}).status, 0);
  EXPECT_EQ(Image::load(dir.file("x.win")).find("f")->date, ql_date_of_unix(kEpoch + 77));
}

// Free groups of a new image of `mb` MB and its group size.
std::pair<uint32_t, uint32_t> fresh_free(unsigned mb) {
  // What is left after the header's groups and one more. For 1 MB in groups of 512 bytes: 2048 - 9
  // - 1 = 2038.
  Layout l = layout_for_size(mb);
  return {l.total_groups - header_groups(l.group_bytes, l.total_groups) - 1, l.group_bytes};
}

TEST_F(MkImage, TheSizeChosenIsTheSmallestThatKeepsTheSlack) {
  // About 1.3 MB of data: 2 MB with its slack, where 1 MB cannot hold it.
  for (int i = 0; i < 13; ++i) put_file(dir.file("tree/f" + std::to_string(i)), pattern(100000, uint8_t(i)));
  ASSERT_EQ(mkimage({dir.file("tree"), dir.file("x.win")}).status, 0);
  Image image = Image::load(dir.file("x.win"));
  auto [free, gb] = fresh_free(2);
  EXPECT_EQ(read_file(dir.file("x.win")).size(), 2u * 1048576);
  // Measured from the finished image, so it counts whatever the build took, not just the files'
  // data.
  uint32_t used = free - image.free_groups();
  // A tenth of what is used, but at least 64 KB, which is 128 groups of 512 bytes.
  uint32_t slack = std::max(used / 10, 65536 / gb);
  EXPECT_LE(used + slack + 1, free);
  // The same need must be too much for 1 MB; together with the line above, this proves 2 MB is the
  // smallest fit.
  EXPECT_GT(used + slack + 1, fresh_free(1).first) << "1 MB would have done";
  expect_checks_clean(dir.file("x.win"));
}

TEST_F(MkImage, ASlackOfAtLeast64KbDecidesASmallTree) {
  // 1 MB holds this tree, but not with 64 KB free beside it.
  put_file(dir.file("tree/f"), pattern(1048576 - 64 * 1024 - 4096));
  ASSERT_EQ(mkimage({dir.file("tree"), dir.file("auto.win")}).status, 0);
  EXPECT_EQ(read_file(dir.file("auto.win")).size(), 2u * 1048576);
  RunResult exact = mkimage({"-s", "1", dir.file("tree"), dir.file("one.win")});
  EXPECT_EQ(exact.status, 0) << exact.err << "-s asks for no slack";
  expect_checks_clean(dir.file("one.win"));
}

TEST_F(MkImage, RefusesWithoutWritingAnything) {
  // With its 64-byte header this takes 2930 groups of 512 bytes, the number the message below must
  // give.
  put_file(dir.file("tree/big"), pattern(1500000));
  RunResult small = mkimage({"-s", "1", dir.file("tree"), dir.file("x.win")});
  EXPECT_EQ(small.status, 2);
  EXPECT_EQ(small.err, "vaultix-mkimage: no room: 2930 groups needed, 2038 free in 1 MB\n");
  EXPECT_FALSE(fs::exists(dir.file("x.win")));

  // Any existing file is protected, not just an image: this one is plain text and must keep its
  // bytes until -f is given.
  write_file(dir.file("old.win"), bytes_of("not to be lost"));
  RunResult exists = mkimage({dir.file("tree"), dir.file("old.win")});
  EXPECT_EQ(exists.status, 2);
  EXPECT_EQ(exists.err, "vaultix-mkimage: " + dir.file("old.win") + ": exists (-f writes over it)\n");
  EXPECT_EQ(text_of(read_file(dir.file("old.win"))), "not to be lost");
  RunResult forced = mkimage({"-f", "-L", "Games", dir.file("tree"), dir.file("old.win")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(dir.file("old.win")).size(), 2u * 1048576);
  expect_checks_clean(dir.file("old.win"));
}

TEST_F(MkImage, NamesTheImageCannotHoldAreSkippedWithStatusOne) {
  std::string longname(40, 'n');
  put_file(dir.file("tree/" + longname), bytes_of("x"));
  put_file(dir.file("tree/kept.txt"), bytes_of("kept"));
  // The long name costs only its own file: status 1 reports the skip, and the image is still made
  // with the other file in it.
  RunResult r = mkimage({"-Q", dir.file("tree"), dir.file("x.win")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vaultix-mkimage: " + join_path(dir.file("tree"), longname) + ": name too long: " + longname +
                       " is over 36 characters, skipped\n");
  EXPECT_EQ(Image::load(dir.file("x.win")).content("kept_txt"), "kept") << "-Q makes dots '_'";
  expect_checks_clean(dir.file("x.win"));
}

TEST_F(MkImage, AnOldImageInsideTheTreeIsNotReadIntoTheNewOne) {
  put_file(dir.file("tree/f"), bytes_of("x"));
  ASSERT_EQ(mkimage({dir.file("tree"), dir.file("tree/self.win")}).status, 0);
  // The first run left self.win inside the tree, so this one meets its own output among the files
  // to copy. It must skip it with status 1 and still store f.
  RunResult again = mkimage({"-f", dir.file("tree"), dir.file("tree/self.win")});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "vaultix-mkimage: " + join_path(dir.file("tree"), "self.win") + ": the image being made, skipped\n");
  Image image = Image::load(dir.file("tree/self.win"));
  EXPECT_EQ(image.content("f"), "x");
  EXPECT_FALSE(image.find("self.win"));
  expect_checks_clean(dir.file("tree/self.win"));
}

// One refused command line. The name becomes part of the test's name, so it must be letters,
// digits or underscores; an argument TREE stands for a real folder known only at run time.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string epoch;  // SOURCE_DATE_EPOCH, when set
  std::string err;
};

class MkImageUsage : public MkImage, public testing::WithParamInterface<UsageCase> {};

TEST_P(MkImageUsage, IsRefusedWithStatusTwo) {
  const UsageCase& c = GetParam();
  fs::create_directories(dir.file("tree"));
  std::vector<std::string> args = c.args;
  for (std::string& a : args)
    if (a == "TREE") a = dir.file("tree");
  std::vector<std::string> env;
  // An empty epoch leaves the variable unset instead of setting it to nothing.
  if (!c.epoch.empty()) env.push_back("SOURCE_DATE_EPOCH=" + c.epoch);
  // Run inside the temporary folder, so that a relative x.win would land where the last check
  // looks for it.
  RunResult r = mkimage(args, env, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, c.err);
  EXPECT_FALSE(fs::exists(dir.file("x.win")));
}

const std::string kUsageLine = "usage: vaultix-mkimage [-s SIZE_MB] [-L LABEL] [-Q] [-f] DIR IMAGE\n";
// The cases try both sides of the range, 0 and 257, and 4x, where a number is followed by
// something else.
const std::string kBadSize = "vaultix-mkimage: -s: a whole number of MB from 1 to 256\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MkImageUsage,
    testing::Values(
        UsageCase{"NoArguments", {}, "", kUsageLine},
        UsageCase{"OneArgument", {"TREE"}, "", kUsageLine},
        UsageCase{"SizeZero", {"-s", "0", "TREE", "x.win"}, "", kBadSize},
        UsageCase{"SizeOver256", {"-s", "257", "TREE", "x.win"}, "", kBadSize},
        UsageCase{"SizeNotANumber", {"-s", "4x", "TREE", "x.win"}, "", kBadSize},
        UsageCase{"EpochNotANumber", {"TREE", "x.win"}, "soon",
                  "vaultix-mkimage: SOURCE_DATE_EPOCH: not a whole number of seconds: soon\n"},
        UsageCase{"NotAFolder", {"x.txt", "x.win"}, "", "vaultix-mkimage: x.txt: No such file or directory\n"}),
    [](const testing::TestParamInfo<UsageCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace vaultix::test
