// clone through the built binary: whole trees copied between two images in
// both directions, under the destination names the words give, with dates,
// dataspaces and contents kept, and the refusals that protect the images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "support/sanitizers.h"
#include "support/e2e_session.h"
#include "support/image_reader.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"
#include "support/posix_only.h"

namespace vaultix::test {
namespace {

using namespace core;
namespace fs = std::filesystem;

constexpr time_t kDateA = 981173106;  // 2001-02-03 04:05:06 UTC
constexpr time_t kDateF = 631152000;  // 1990-01-01 00:00:00 UTC
// This is 2009-02-13 23:31:30 UTC. The three dates differ, so a slot that took its date from the
// wrong host file shows up.
constexpr time_t kDateT = 1234567890;

// Uses EXPECT, so a test goes on after a failed check and still reports its later findings. The
// image path is part of the message because a test may check several images.
void expect_consistent(const std::string& image) {
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << image << "\n" << c.summary();
}

// (parent, name) of every live entry, in walk order.
std::vector<std::pair<std::string, std::string>> places(const Image& img) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Slot& s : img.tree()) out.emplace_back(s.parent, s.name);
  return out;
}

// Rewrites one field of an entry's slot in the image file, for states the tests do not reach by
// commands. `field` is a byte offset within the 64-byte slot: the tests use 4 for the type, 6 for
// the dataspace and 52 for the date. A width of 2 writes 16 bits, and any other width writes 32.
void patch_slot(const std::string& image, const std::string& name, size_t field, uint32_t value, int width) {
  std::vector<uint8_t> bytes = read_file(image);
  std::optional<Slot> s = Image(bytes).find(name);
  // ASSERT returns from this helper alone. The calling test carries on with the image unpatched,
  // but is marked as failed.
  ASSERT_TRUE(s.has_value()) << name;
  if (width == 2)
    put16(bytes, s->offset + field, static_cast<uint16_t>(value));
  else
    put32(bytes, s->offset + field, value);
  write_file(image, bytes);
}

// Gives each test two freshly formatted images and four small host files in a directory of its
// own. The tests build trees by feeding commands to the binary, then read the image files back
// directly to judge the result.
class Clone : public ::testing::Test {
 protected:
  void SetUp() override {
    format_with_binary(open, 1, "Open");
    format_with_binary(other, 1, "Other");
    write_host(dir.file("a"), "alpha", kDateA);
    write_host(dir.file("f"), "foxtrot", kDateF);
    write_host(dir.file("t"), "top", kDateT);
    write_host(dir.file("g"), "gone", kDateT);
  }

  // progs holds progs_a and the directory progs_sub with progs_sub_f; the
  // root also holds the file t. With `blank`, progs' first slot is blank.
  void build_progs(const std::string& image, bool sub_first = false, bool blank = true) {
    // The commands run in one session starting at the root, so their order fixes the slot order
    // that the walks later follow.
    std::string script = "mkdir progs\ncd progs\n";
    // Written first so that `gone` takes the first slot of progs. The `rm` below comes after a and
    // sub have their slots, which leaves a blank one in front of them.
    if (blank) script += "wr g gone\n";
    script += sub_first ? "mkdir sub\nwr a a\n" : "wr a a\nmkdir sub\n";
    if (blank) script += "rm gone\n";
    // `cd` without a word returns to the root, which is why t lands there and not in progs_sub.
    script += "cd sub\nwr f f\ncd\nwr t t\n";
    RunResult r = run(image, script);
    ASSERT_EQ(r.err, "");
  }

  // Runs one session on `image` from inside the temporary directory, so scripts can name host
  // files and the second image without a path. With `rw` false the image is opened read-only.
  RunResult run(const std::string& image, const std::string& input, bool rw = true) {
    return session(image, input, rw, {.cwd = dir.path()});
  }
  // Reads the whole file, so a before-and-after comparison covers the header and free groups as
  // well as the entries.
  std::vector<uint8_t> bytes(const std::string& image) const { return read_file(image); }

  // Must stay declared before `open` and `other`: members are initialized in declaration order,
  // and both call dir.file().
  TempDir dir;
  std::string open = dir.file("open.win");
  std::string other = dir.file("other.win");
};

// The parameter goes to build_progs as `sub_first`, so the walk meets the subdirectory either
// before or after the file beside it.
class CloneOrder : public Clone, public ::testing::WithParamInterface<bool> {};

TEST_P(CloneOrder, OutOfOpenImageUnderDestinationDirectory) {
  build_progs(open, GetParam());
  std::vector<uint8_t> open_before = bytes(open);
  // The word with the semicolon is the destination here, so the open image is the source. `pwd`
  // then shows where clone leaves the session: in progs, the directory copied, in both slot
  // orders.
  RunResult r = run(open, "clone progs other.win;backup\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "progs\n"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bytes(open), open_before);

  Image o = Image::load(other);
  std::vector<Slot> tree = o.tree();
  // The four are backup, its file, its subdirectory and the file in that. The file t lies outside
  // progs and must not come along.
  ASSERT_EQ(tree.size(), 4u);
  std::optional<Slot> backup = o.find("backup"), a = o.find("backup_progs_a"), sub = o.find("backup_progs_sub"),
                      f = o.find("backup_progs_sub_f");
  ASSERT_TRUE(backup && a && sub && f);
  EXPECT_EQ(backup->parent, "");
  // A directory's length is 64 bytes plus 64 for each slot: 64 + 2 * 64 = 192 for a and sub.
  // Carrying the blank slot over would give 256.
  EXPECT_EQ(backup->length, 192u);  // the blank source slot is not copied
  EXPECT_EQ(a->parent, "backup");
  // Compares the whole slot, so an unexpected value in an unlisted field fails too. The length is
  // 64 + 5 bytes of "alpha" = 69. The first group is taken from the slot itself, as the test does
  // not prescribe where data is placed.
  EXPECT_EQ(a->raw, slot_bytes({.name = "backup_progs_a",
                                .length = 69,
                                .first_group = a->first_group,
                                .ql_date = kDateA + kQlEpoch}));
  EXPECT_EQ(o.content(*a), "alpha");
  EXPECT_EQ(sub->parent, "backup");
  // One entry makes 64 + 64 = 128 bytes. No date is listed, unlike for the files.
  EXPECT_EQ(sub->raw, slot_bytes({.name = "backup_progs_sub",
                                  .length = 128,
                                  .type = kDir,
                                  .first_group = sub->first_group}));
  EXPECT_EQ(f->parent, "backup_progs_sub");
  // 64 + 7 bytes of "foxtrot" = 71, with the date of f and not that of a.
  EXPECT_EQ(f->raw, slot_bytes({.name = "backup_progs_sub_f",
                                .length = 71,
                                .first_group = f->first_group,
                                .ql_date = kDateF + kQlEpoch}));
  EXPECT_EQ(o.content(*f), "foxtrot");
  expect_consistent(other);
}

INSTANTIATE_TEST_SUITE_P(SubdirectoryFirstOrLast, CloneOrder, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                           // Turns the bool into a readable test name: true, meaning sub was made
                           // first, gives SubdirectoryFirst.
                           return std::string(i.param ? "SubdirectoryFirst" : "SubdirectoryLast");
                         });

TEST_F(Clone, WholeTreeBothWays) {
  // Built without the blank slot: clone drops blanks, so progs would be longer in the source than
  // in its copy.
  build_progs(open, false, false);
  // `_` stands for the root on either side. With the root as destination no prefix is added, and
  // the names stay as they were.
  RunResult r = run(open, "clone _ other.win;_\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "/\n"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tree_text(Image::load(other)), tree_text(Image::load(open)));
  expect_consistent(other);

  std::string third = dir.file("third.win");
  format_with_binary(third, 1, "Test");
  // Now the image word comes first, so the open image is the destination. The last file copied is
  // t, which lies in the root, hence the `/` from pwd.
  r = run(third, "clone other.win;_ _\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "/\n"}));
  EXPECT_EQ(r.err, "");
  // As other.win was found equal to open.win above, this also ties the third image to the first
  // after two copies.
  EXPECT_EQ(tree_text(Image::load(third)), tree_text(Image::load(other)));
  expect_consistent(third);
}

TEST_F(Clone, IntoSubdirectoryOfOpenImage) {
  write_host(dir.file("y"), "yankee", kDateF);
  // Makes src with the file src_x and the directory src_d, which holds src_d_y. The nested file
  // shows that prefixes are put on at each level.
  ASSERT_EQ(run(other, "mkdir src\ncd src\nwr a x\nmkdir d\ncd d\nwr y y\n").err, "");
  ASSERT_EQ(run(open, "mkdir work\n").err, "");
  std::vector<uint8_t> open_start = bytes(open), other_start = bytes(other);

  // The destination word is taken relative to the current directory, so dst becomes work_dst.
  // Source names are appended whole: src_d_y ends up as work_dst_src_d_y.
  RunResult r = run(open, "cd work\nclone other.win;src dst\npwd\n");
  // The current directory is where the last file copied went.
  EXPECT_EQ(r.out, with_eom({"", "", "work_dst_src_d\n"}));
  EXPECT_EQ(r.err, "");
  Image i = Image::load(open);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(places(i), (std::vector<P>{{"", "work"},
                                       {"work", "work_dst"},
                                       {"work_dst", "work_dst_src_x"},
                                       {"work_dst", "work_dst_src_d"},
                                       {"work_dst_src_d", "work_dst_src_d_y"}}));
  EXPECT_EQ(i.content("work_dst_src_x"), "alpha");
  EXPECT_EQ(i.content("work_dst_src_d_y"), "yankee");
  EXPECT_EQ(bytes(other), other_start);
  expect_consistent(open);

  // Trailing '_' on both words changes nothing.
  std::vector<uint8_t> result = bytes(open);
  // Puts the image back to its state before the first clone. Without this the second run would
  // meet existing entries, and a byte comparison would prove nothing about the trailing `_`.
  write_file(open, open_start);
  r = run(open, "cd work\nclone other.win;src_ dst_\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "", "work_dst_src_d\n"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(bytes(open), result);
}

TEST_F(Clone, OutOfSubdirectoryKeepsWholeSourceNames) {
  ASSERT_EQ(run(open, "mkdir work\ncd work\nmkdir progs\ncd progs\nwr a a\n").err, "");
  std::vector<uint8_t> other_start = bytes(other);
  // The source word is also relative to the current directory, but the copies keep the full name
  // from the root: work_progs_a becomes backup_work_progs_a, not backup_progs_a.
  RunResult r = run(open, "cd work\nclone progs other.win;backup\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "", "work_progs\n"}));
  EXPECT_EQ(r.err, "");
  Image o = Image::load(other);
  using P = std::pair<std::string, std::string>;
  // The file sits directly in backup. The work part of its name does not lead to a directory of
  // its own.
  EXPECT_EQ(places(o), (std::vector<P>{{"", "backup"}, {"backup", "backup_work_progs_a"}}));
  EXPECT_EQ(o.content("backup_work_progs_a"), "alpha");
  expect_consistent(other);

  std::vector<uint8_t> result = bytes(other);
  // Restores the empty destination so that both spellings start from the same bytes.
  write_file(other, other_start);
  r = run(open, "cd work\nclone progs_ other.win;backup_\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "", "work_progs\n"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(bytes(other), result);
}

TEST_F(Clone, WordsThatCopyNothing) {
  build_progs(open);
  build_progs(other);
  // Exists and can be read but does not begin like an image, unlike missing.win, which does not
  // exist at all.
  write_file(dir.file("junk.bin"), std::vector<uint8_t>(4096, 'j'));
  std::vector<uint8_t> open_before = bytes(open), other_before = bytes(other);
  struct Case {
    std::string command;
    std::string err;
  };
  // In order: no word with a semicolon, too few words, an image file that does not exist as source
  // and as destination, and a source directory missing from either image.
  const Case cases[] = {
      {"clone progs backup", "clone: one of the two words must be IMAGE;DIR\n"},
      {"clone progs", "Invalid argument(s)\n"},
      {"clone", "Invalid argument(s)\n"},
      {"clone missing.win;_ _", "Invalid argument(s)\n"},
      {"clone _ missing.win;x", "Invalid argument(s)\n"},
      {"clone other.win;nosuch _", "Not found nosuch\n"},
      {"clone nosuch other.win;x", "Not found nosuch\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunResult r = run(open, c.command + "\npwd\n");
    // The `pwd` after the refused command shows that the session goes on and that the current
    // directory is still the root.
    EXPECT_EQ(r.out, with_eom({"", "/\n"}));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bytes(open), open_before);
    // For the destination cases this also shows that no directory x is left behind when the source
    // is not found.
    EXPECT_EQ(bytes(other), other_before);
    EXPECT_FALSE(fs::exists(dir.file("missing.win")));
  }
  // A file that is no image ends the program.
  RunResult r = run(open, "clone junk.bin;_ _\npwd\n");
  // Not even an end marker is printed, since the program stops inside clone and does not reach
  // `pwd`. The exit status is still 0.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Not a QXL file\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bytes(open), open_before);
}

TEST_F(Clone, FirstWordWithSemicolonIsTheImageWord) {
  build_progs(other, false, false);
  // Both words hold a semicolon. The first is split into image and directory, while the second is
  // taken whole as a directory name in the open image.
  RunResult r = run(open, "clone other.win;progs x;y\n");
  EXPECT_EQ(r.out, kEom);
  EXPECT_EQ(r.err, "");
  Image i = Image::load(open);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(places(i), (std::vector<P>{{"", "x;y"},
                                       {"x;y", "x;y_progs_a"},
                                       {"x;y", "x;y_progs_sub"},
                                       {"x;y_progs_sub", "x;y_progs_sub_f"}}));
  expect_consistent(open);
}

TEST_F(Clone, SecondCopyReplacesFilesAndReusesDirectories) {
  build_progs(open);
  ASSERT_EQ(run(open, "clone progs other.win;backup\n").err, "");
  Image first = Image::load(other);
  write_host(dir.file("a2"), "another alpha", kDateF);
  // The longer a2 replaces progs_a in the source, so the second clone meets an existing backup
  // with one changed file.
  RunResult r = run(open, "wr a2 progs_a\nclone progs other.win;backup\n");
  EXPECT_EQ(r.out, quiet_lines(2));
  EXPECT_EQ(r.err, "");
  Image second = Image::load(other);
  EXPECT_EQ(places(second), places(first));
  // An unchanged slot offset, first group and length mean that the directories were entered again,
  // not made anew, and that no extra slot was added for the replaced file.
  EXPECT_EQ(second.find("backup")->offset, first.find("backup")->offset);
  EXPECT_EQ(second.find("backup_progs_sub")->first_group, first.find("backup_progs_sub")->first_group);
  EXPECT_EQ(second.find("backup")->length, first.find("backup")->length);
  EXPECT_EQ(second.content("backup_progs_a"), "another alpha");
  EXPECT_EQ(second.find("backup_progs_a")->date, kDateF + kQlEpoch);
  EXPECT_EQ(second.content("backup_progs_sub_f"), "foxtrot");
  // The file grows from 69 to 77 bytes with its header, which still fits in one group. An equal
  // count therefore shows that the old file's group was given back.
  EXPECT_EQ(second.free_groups(), first.free_groups());
  expect_consistent(other);
}

// An executable whose data lacks a trailer gets one on the way; one whose
// data already ends in a trailer keeps its bytes and takes that dataspace.
TEST_F(Clone, ExecutablesKeepTheirDataspace) {
  VAULTIX_POSIX_ONLY("the real QL files, some of whose names end in blanks, which Windows folders cannot hold");
  std::string code = text_of(read_file(realdata_dir() + "/ql-software/PaintShop/PaintShop_cde "));
  // Stops here if the sample came back empty, as the content checks below would then say little.
  ASSERT_FALSE(code.empty());
  write_host(dir.file("code"), code, kDateA);
  write_host(dir.file("tagged"), code + xtcc(8192), kDateA);
  ASSERT_EQ(run(open, "mkdir progs\ncd progs\nwr code e\nwr tagged t\n").err, "");
  // `wr` gives e no executable type, because its data has no trailer, so the type and the
  // dataspace are set by hand.
  patch_slot(open, "progs_e", 4, 1, 2);
  patch_slot(open, "progs_e", 6, 4096, 4);
  patch_slot(open, "progs_t", 6, 4096, 4);  // differs from its trailer's 8192
  // The type of t was not patched: `wr` set it because the data ends in a trailer.
  ASSERT_EQ(Image::load(open).find("progs_t")->type, 1);

  // The second round copies over the first one's results and must give the same slots and
  // contents, with no second trailer on e.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    RunResult r = run(open, "clone progs other.win;backup\n");
    EXPECT_EQ(r.err, "");
    Image o = Image::load(other);
    std::optional<Slot> e = o.find("backup_progs_e"), t = o.find("backup_progs_t");
    ASSERT_TRUE(e && t);
    // The added 72 bytes are the 64-byte header and the 8-byte trailer that e gains on the way.
    // The trailer carries the 4096 from the source slot.
    EXPECT_EQ(e->raw, slot_bytes({.name = "backup_progs_e",
                                  .length = static_cast<uint32_t>(code.size()) + 72,
                                  .type = 1,
                                  .first_group = e->first_group,
                                  .ql_date = kDateA + kQlEpoch,
                                  .dataspace = 4096}));
    EXPECT_EQ(o.content(*e), code + xtcc(4096));
    // The same length as e, but here the 8 trailer bytes were already in the data. Its 8192 wins
    // over the 4096 patched into the source slot.
    EXPECT_EQ(t->raw, slot_bytes({.name = "backup_progs_t",
                                  .length = static_cast<uint32_t>(code.size()) + 72,
                                  .type = 1,
                                  .first_group = t->first_group,
                                  .ql_date = kDateA + kQlEpoch,
                                  .dataspace = 8192}));
    EXPECT_EQ(o.content(*t), code + xtcc(8192));
  }
  // Copied on from the copy, the trailer is not added again.
  std::string third = dir.file("third.win");
  format_with_binary(third, 1, "Test");
  RunResult r = run(third, "clone other.win;backup _\n");
  EXPECT_EQ(r.err, "");
  Image th = Image::load(third);
  std::optional<Slot> e = th.find("backup_progs_e");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->type, 1);
  EXPECT_EQ(e->dataspace, 4096u);
  EXPECT_EQ(th.content(*e), code + xtcc(4096));
  expect_consistent(other);
  expect_consistent(third);
}

TEST_F(Clone, DatesAreCopiedExactly) {
  // Includes zero, both sides of the sign bit and the largest 32-bit value, so a conversion
  // through a signed or narrower time would alter some of them.
  const uint32_t dates[] = {0, 1, 283996800, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  std::string script = "mkdir progs\ncd progs\nmkdir sub\n";
  for (size_t k = 0; k < std::size(dates); ++k) script += "wr a d" + std::to_string(k) + "\n";
  ASSERT_EQ(run(open, script).err, "");
  for (size_t k = 0; k < std::size(dates); ++k) patch_slot(open, "progs_d" + std::to_string(k), 52, dates[k], 4);
  // Gives the directory a date of its own, to show below that directory dates, unlike file dates,
  // are not carried over.
  patch_slot(open, "progs_sub", 52, 12345, 4);

  RunResult r = run(open, "clone progs other.win;backup\n");
  EXPECT_EQ(r.err, "");
  Image o = Image::load(other);
  for (size_t k = 0; k < std::size(dates); ++k) {
    std::optional<Slot> s = o.find("backup_progs_d" + std::to_string(k));
    ASSERT_TRUE(s.has_value()) << k;
    // Looks at the stored bytes, most significant first: 0x80000000 must read 80 00 00 00.
    EXPECT_EQ(std::vector<uint8_t>(s->raw.begin() + 52, s->raw.begin() + 56),
              std::vector<uint8_t>({static_cast<uint8_t>(dates[k] >> 24), static_cast<uint8_t>(dates[k] >> 16),
                                    static_cast<uint8_t>(dates[k] >> 8), static_cast<uint8_t>(dates[k])}))
        << k;
  }
  EXPECT_EQ(o.find("backup_progs_sub")->date, 0u);
  expect_consistent(other);
}

// Into an image opened read-only every directory and every file is refused;
// a file whose directory is missing is reported and skipped.
TEST_F(Clone, IntoReadOnlyImageChangesNothing) {
  build_progs(other);
  std::vector<uint8_t> open_before = bytes(open), other_before = bytes(other);
  RunResult r = run(open, "clone other.win;_ _\npwd\n", false);
  EXPECT_EQ(r.out, with_eom({"", "/\n"}));
  // One line for each entry in walk order: progs is refused, progs_a lacks its directory,
  // progs_sub is refused, progs_sub_f lacks its directory, and t, whose directory is the root, is
  // refused itself.
  EXPECT_EQ(r.err,
            "read only filesystem\n"
            "Not found progs\n"
            "read only filesystem\n"
            "Not found progs_sub\n"
            "read only filesystem\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bytes(open), open_before);
  EXPECT_EQ(bytes(other), other_before);
}

// A file whose destination directory could not be made must not be
// imported wherever the destination happens to be (here its root, where an
// unrelated file of the same relative name lives).
TEST_F(Clone, FileWhoseDirectoryCannotBeEnteredIsSkipped) {
  build_progs(open);
  write_host(dir.file("u"), "unrelated", kDateT);
  // A file takes the name that the subdirectory needs, and f in the root is what a misplaced
  // import of progs_sub_f would overwrite.
  ASSERT_EQ(run(other, "mkdir backup\nwr u backup_progs_sub\nwr u f\n").err, "");
  Image before = Image::load(other);
  RunResult r = run(open, "clone progs other.win;backup\n");
  // The name clash goes to standard output, while the skipped file is reported on standard error.
  EXPECT_EQ(r.out, "Cannot mkdir for backup_progs_sub as backup_progs_sub exists\n" + kEom);
  EXPECT_EQ(r.err, "Not found backup_progs_sub\n");
  Image o = Image::load(other);
  using P = std::pair<std::string, std::string>;
  // progs_a is still copied, so one failed subdirectory does not end the walk. It comes after
  // backup_progs_sub, which had its slot already.
  EXPECT_EQ(places(o), (std::vector<P>{{"", "backup"},
                                       {"backup", "backup_progs_sub"},
                                       {"backup", "backup_progs_a"},
                                       {"", "f"}}));
  EXPECT_EQ(o.find("f")->raw, before.find("f")->raw);
  EXPECT_EQ(o.content("f"), "unrelated");
  EXPECT_EQ(o.content("backup_progs_sub"), "unrelated");
  expect_consistent(other);

  // A directory name cut to 36 characters cannot be entered by its uncut name.
  const std::string d28 = "abcdefghijklmnopqrstuvwxyz01";
  std::string fourth = dir.file("fourth.win");
  format_with_binary(fourth, 1, "Test");
  r = run(open, "clone progs fourth.win;" + d28 + "\n");
  EXPECT_EQ(r.out, kEom);
  // The prefix has 28 characters and `_progs_sub` adds 10, giving 38. The directory is made under
  // the first 36, ending in `_progs_s`, so looking it up by all 38 fails. `_progs_a` adds 8 and
  // just fits.
  EXPECT_EQ(r.err, "Not found " + d28 + "_progs_sub\n");
  o = Image::load(fourth);
  EXPECT_EQ(places(o), (std::vector<P>{{"", d28}, {d28, d28 + "_progs_a"}, {d28, d28 + "_progs_s"}}));
  // 64 bytes is a directory without entries: the file meant for it was skipped.
  EXPECT_EQ(o.find(d28 + "_progs_s")->length, 64u);
  expect_consistent(fourth);
}

TEST_F(Clone, OwnImageIsRefusedWhateverPathNamesIt) {
  VAULTIX_POSIX_ONLY("a symbolic link");
  build_progs(open);
  fs::create_symlink("open.win", dir.file("link.win"));
  std::vector<uint8_t> before = bytes(open);
  // Four spellings of one file, so comparing the path text with the name the session was started
  // with would not be enough.
  const std::string names[] = {"open.win", "./open.win", "link.win", dir.file("open.win")};
  for (const std::string& name : names) {
    // The open image is named as source, as destination, and as source for a directory below the
    // current one.
    for (const std::string& command : {"clone " + name + ";_ _", "clone _ " + name + ";x", "clone " + name + ";progs sub"}) {
      SCOPED_TRACE(command);
      RunResult r = run(open, "cd progs\n" + command + "\npwd\n");
      EXPECT_EQ(r.out, with_eom({"", "", "progs\n"}));
      EXPECT_EQ(r.err, "Cannot clone an image into itself\nInvalid argument(s)\n");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(bytes(open), before);
    }
  }
}

// With no descriptor left for a temporary file, each file is reported in
// the perror form and skipped, and the walk goes on.
TEST_F(Clone, TemporaryFileFailureSkipsTheFile) {
  VAULTIX_POSIX_ONLY("a limit of open files (ulimit -n)");
#ifdef VAULTIX_UNDER_ASAN
  // The sanitizers' type checks open a pipe of their own the first time
  // they meet a class, and find no descriptor left.
  GTEST_SKIP() << "needs descriptors the sanitizers take";
#endif
  build_progs(open);
  // A limit of 5 leaves descriptors 0 to 4, taken by the three standard streams and the two
  // images, so opening a temporary file fails with EMFILE.
  RunResult r =
      session(open, "clone progs other.win;backup\n", true, {.cwd = dir.path(), .shell_prefix = "ulimit -n 5;"});
  EXPECT_EQ(r.out, kEom);
  EXPECT_EQ(r.status, 0);
  const std::string suffix = ": " + std::string(std::strerror(EMFILE));
  size_t lines = 0;
  // Walks the error output line by line. Each line must have some text before the colon and end in
  // the system's wording for EMFILE.
  for (size_t from = 0, at; (at = r.err.find('\n', from)) != std::string::npos; from = at + 1, ++lines) {
    std::string line = r.err.substr(from, at - from);
    EXPECT_TRUE(line.size() > suffix.size() && line.ends_with(suffix)) << line;
  }
  // One line each for progs_a and progs_sub_f. The directories need no temporary file and are made
  // as usual.
  EXPECT_EQ(lines, 2u) << r.err;
  Image o = Image::load(other);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(places(o), (std::vector<P>{{"", "backup"}, {"backup", "backup_progs_sub"}}));
  expect_consistent(other);
}

}  // namespace
}  // namespace vaultix::test
