// mkdir, rm and rmdir through the built binary: where new directories go,
// which names are refused and on which stream, what removal gives back,
// and that refusals leave the image byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "support/e2e_session.h"
#include "support/image_reader.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

using namespace core;

// Runs mkdir, rm and rmdir sessions against a freshly formatted 1 MB image, then reads the image
// file itself, so that the printed responses and the stored slots, chains and free counts are both
// compared. Setup commands go in a session of their own, and a snapshot taken after it is what the
// tested session is measured against. The image is loaded anew after a session, as a loaded copy
// does not follow later changes to the file.
constexpr time_t kStamp = 981173106;  // 2001-02-03 04:05:06 UTC

void expect_consistent(const std::string& image) {
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

// The responses of one session, cut at the end-of-message markers.
std::vector<std::string> split_responses(const std::string& out) {
  std::vector<std::string> parts;
  size_t from = 0;
  // An empty response gives an empty part, and text after the last marker is dropped, so the index
  // of a part is the index of its command.
  for (size_t at; (at = out.find(kEom, from)) != std::string::npos; from = at + kEom.size())
    parts.push_back(out.substr(from, at - from));
  return parts;
}

class DirMaintenance : public ::testing::Test {
 protected:
  void SetUp() override { format_with_binary(image, 1, "Test"); }

  std::string host(const std::string& name, const std::string& bytes) {
    write_host(dir.file(name), bytes, kStamp);
    return dir.file(name);
  }
  RunResult run(const std::string& input, bool rw = true) { return session(image, input, rw, {.cwd = dir.path()}); }
  Image img() const { return Image::load(image); }
  // Holds only for 512-byte groups, which a 1 MB image has: group 10 is bytes 5120 to 5631. The
  // bytes are kept in a local vector so that both iterators come from the same copy.
  bool group_is_zero(uint16_t g) const {
    const std::vector<uint8_t> b = img().bytes();
    return std::all_of(b.begin() + g * 512L, b.begin() + (g + 1) * 512L, [](uint8_t v) { return v == 0; });
  }

  // Must stay before image, whose initializer calls dir.file(); members are initialized in the
  // order they are declared.
  TempDir dir;
  std::string image = dir.file("a.win");
};

TEST_F(DirMaintenance, MkdirCreatesEmptyDirectoryInCurrentOne) {
  // junk's two groups go back to the free chain and are handed out again
  // to the new directories, which must come out all zero.
  host("junk", std::string(600, '\xAA'));
  RunResult r = run("wr junk\nrm junk\nmkdir docs\ncd docs\nmkdir old\nmkdir new_\npwd\nls\ncd\nls\n");
  // A listed directory length leaves out 64 bytes that the slot counts: docs holds two slots of
  // 64, so ls shows 128 while its slot says 192. Names are shown relative to the current
  // directory, and the trailing underscore of new_ is gone.
  EXPECT_EQ(r.out, quiet_lines(6) + with_eom({"docs\n", dir_line("old", 0) + dir_line("new", 0), "",
                                               dir_line("docs", 128)}));
  EXPECT_EQ(r.err, "");
  Image i = img();
  for (const char* name : {"docs", "docs_old", "docs_new"}) {
    SCOPED_TRACE(name);
    std::optional<Slot> s = i.find(name);
    ASSERT_TRUE(s.has_value());
    uint32_t length = std::string(name) == "docs" ? 192 : 64;
    EXPECT_EQ(s->raw, slot_bytes({.name = name, .length = length, .type = kDir, .first_group = s->first_group}));
    EXPECT_EQ(s->parent, std::string(name) == "docs" ? "" : "docs");
    EXPECT_EQ(i.chain(s->first_group).size(), 1u);
    if (length == 64) {
      EXPECT_TRUE(group_is_zero(s->first_group));
    }
  }
  expect_consistent(image);
}

TEST_F(DirMaintenance, MkdirGoesIntoDeepestDirectoryItsNameBegins) {
  struct Case {
    std::vector<std::string> dirs;
    std::string parent;
  };
  // In the last case a_bc is made before a_b in the same directory. The name a_b_c does not begin
  // with a_bc, so the search has to pass over it and go on to a_b.
  const Case cases[] = {{{"a", "a_b"}, "a_b"}, {{"a"}, "a"}, {{}, ""}, {{"a", "a_bc", "a_b"}, "a_b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    format_with_binary(image, 1, "Test");
    std::string setup;
    for (const auto& d : c.dirs) setup += "mkdir " + d + "\n";
    RunResult r = run(setup + "mkdir a_b_c\n");
    EXPECT_EQ(r.out, quiet_lines(c.dirs.size() + 1));
    EXPECT_EQ(r.err, "");
    std::optional<Slot> s = img().find("a_b_c");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->parent, c.parent);
    EXPECT_EQ(s->type, 0x00FF);
    expect_consistent(image);
  }
}

// The refusal goes to standard output itself, not to a redirection.
TEST_F(DirMaintenance, MkdirRefusesExistingNameOrNameInside) {
  host("boot", "10 PRINT");
  // No directory prog exists here, only the file prog_boot in the root. That name alone is enough
  // to refuse mkdir prog, as the file would seem to lie inside the new directory.
  ASSERT_EQ(run("mkdir docs\ncd docs\nmkdir old\ncd\nwr boot prog_boot\n").err, "");
  std::vector<uint8_t> before = img().bytes();
  std::string redirected = dir.file("r.txt");
  RunResult r = run("mkdir prog\nmkdir docs\nmkdir docs > " + redirected + "\ncd docs\nmkdir old\nmkdir old_\npwd\n");
  EXPECT_EQ(r.out, with_eom({"Cannot mkdir for prog as prog_boot exists\n", "Cannot mkdir for docs as docs exists\n",
                              "Cannot mkdir for docs as docs exists\n", "",
                              "Cannot mkdir for docs_old as docs_old exists\n",
                              "Cannot mkdir for docs_old as docs_old exists\n", "docs\n"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text_of(read_file(redirected)), "");
  // The session was opened for writing, yet with nothing but refusals even the access count in the
  // header stays as it was.
  EXPECT_EQ(img().bytes(), before);
}

TEST_F(DirMaintenance, MkdirRefusalsWithoutName) {
  ASSERT_EQ(run("mkdir docs\n").err, "");
  std::vector<uint8_t> before = img().bytes();
  struct Case {
    std::string input;
    bool rw;
    std::string out;
    std::string err;
  };
  // The read-only session is still in docs after the refusal, as pwd shows. A lone underscore is
  // dropped as a trailing one and leaves no name, so it is refused like mkdir without a word.
  const Case cases[] = {
      {"cd docs\nmkdir x\npwd\n", false, with_eom({"", "", "docs\n"}), "read only filesystem\n"},
      {"mkdir\n", true, kEom, "Invalid argument(s)\n"},
      {"mkdir _\nls\n", true, with_eom({"", dir_line("docs", 0)}), "Invalid argument(s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    RunResult r = run(c.input, c.rw);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(img().bytes(), before);
  }
}

TEST_F(DirMaintenance, MkdirCutsLongNamesBeforeLookingThemUp) {
  const std::string n40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const std::string n36 = n40.substr(0, 36);
  const std::string sub35 = n40.substr(0, 35);
  // Full names hold at most 36 characters. The prefix docs_ takes five of them, so the
  // 35-character name typed inside docs keeps its first 31: 5 + 31 = 36.
  const std::string sub36 = "docs_" + n40.substr(0, 31);
  // The third name differs from the first only in its last four characters, which are cut off, so
  // it meets the same entry.
  RunResult r = run("mkdir " + n40 + "\nmkdir " + n40 + "\nmkdir " + n36 + "XYZW\nmkdir docs\ncd docs\nmkdir " + sub35 +
                    "\nmkdir " + sub35 + "_\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "Cannot mkdir for " + n36 + " as " + n36 + " exists\n",
                              "Cannot mkdir for " + n36 + " as " + n36 + " exists\n", "", "", "",
                              "Cannot mkdir for " + sub36 + " as " + sub36 + " exists\n", "docs\n"}));
  EXPECT_EQ(r.err, "");
  Image i = img();
  ASSERT_EQ(i.tree().size(), 3u);
  EXPECT_EQ(i.tree()[0].name, n36);
  EXPECT_EQ(i.find(sub36)->parent, "docs");
  expect_consistent(image);
}

TEST_F(DirMaintenance, RmRemovesFileByRelativeNameAndFreesItsGroups) {
  host("big", std::string(1200, 'b'));  // three groups
  host("small", "keep me");
  ASSERT_EQ(run("mkdir d\ncd d\nmkdir sub\ncd sub\nwr big f\ncd\nwr small keep\n").err, "");
  Image before = img();
  std::optional<Slot> f = before.find("d_sub_f");
  ASSERT_TRUE(f.has_value());
  // Taken before the removal, because the order of the freed groups is checked against it. The
  // 1200 bytes of data and the 64 in front of them make 1264, which needs three groups of 512.
  std::vector<uint16_t> groups = before.chain(f->first_group);
  ASSERT_EQ(groups.size(), 3u);

  RunResult r = run("cd d\nrm sub_f\nls\npwd\n");
  EXPECT_EQ(r.out, with_eom({"", "", dir_line("sub", 64), "d\n"}));
  EXPECT_EQ(r.err, "");
  Image i = img();
  EXPECT_FALSE(i.find("d_sub_f").has_value());
  EXPECT_EQ(i.free_groups(), before.free_groups() + 3);
  // Freed groups are pushed onto the free chain in chain order.
  std::vector<uint16_t> free = i.free_chain();
  ASSERT_GE(free.size(), 4u);
  // With groups 20, 21 and 22 in the file, pushing them one by one leaves 22, 21, 20 in front of
  // the old first free group.
  EXPECT_EQ(std::vector<uint16_t>(free.begin(), free.begin() + 4),
            (std::vector<uint16_t>{groups[2], groups[1], groups[0], before.first_free()}));
  // Removal blanks the slot without shortening the directory: 64 bytes plus one slot stay 128.
  EXPECT_EQ(i.find("d_sub")->length, 128u);
  EXPECT_EQ(std::vector<uint8_t>(i.bytes().begin() + static_cast<long>(f->offset),
                                 i.bytes().begin() + static_cast<long>(f->offset) + 64),
            std::vector<uint8_t>(64, 0));
  EXPECT_EQ(i.content("keep"), "keep me");
  EXPECT_EQ(i.access_count(), before.access_count() + 1);
  expect_consistent(image);
}

TEST_F(DirMaintenance, RmRefusals) {
  host("small", "keep me");
  ASSERT_EQ(run("mkdir d\ncd d\nmkdir sub\nwr small f\ncd\nwr small keep\n").err, "");
  std::vector<uint8_t> before = img().bytes();
  struct Case {
    std::string command;
    bool rw;
    std::string err;
  };
  // The read-only wording of rm and rmdir, "readonly file system", differs from mkdir's "read only
  // filesystem"; both are compared exactly.
  const Case cases[] = {
      {"rm d", true, "Use rmdir to delete empty directories\n"},
      {"rm d_sub", true, "Use rmdir to delete empty directories\n"},
      {"rm nosuch", true, "Not found\n"},
      {"rm f", true, "Not found\n"},  // its full name is d_f
      {"rm", true, "Invalid argument(s)\n"},
      {"rm keep", false, "readonly file system\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunResult r = run(c.command + "\n", c.rw);
    EXPECT_EQ(r.out, kEom);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(img().bytes(), before);
  }
}

// Empty host files make entries without any group: the slot removed must
// be the one named, not an earlier blank slot or another empty file.
TEST_F(DirMaintenance, RmOfEmptyFileBlanksItsOwnSlot) {
  host("x", "some data");
  host("e", "");
  // Removing x blanks slot 0, so the empty files sit in slots 1 to 3 with a blank slot in front of
  // them.
  ASSERT_EQ(run("wr x\nwr e e1\nwr e e2\nwr e e3\nrm x\n").err, "");
  Image before = img();
  std::vector<Slot> slots = before.dir_slots(before.root_group(), before.root_length(), "");
  ASSERT_EQ(slots.size(), 4u);
  ASSERT_EQ(slots[0].raw, std::vector<uint8_t>(64, 0));

  RunResult r = run("rm e2\nls\n");
  EXPECT_EQ(r.out, with_eom({"", file_line("e1", 0, kStamp) + file_line("e3", 0, kStamp)}));
  EXPECT_EQ(r.err, "");
  Image i = img();
  std::vector<Slot> now = i.dir_slots(i.root_group(), i.root_length(), "");
  EXPECT_EQ(now[1].raw, slots[1].raw);
  EXPECT_EQ(now[2].raw, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(now[3].raw, slots[3].raw);

  // ls counts as quiet because the directory has no entries left. wr x then takes slot 0, the
  // first blank one.
  r = run("rm e3\nrm e1\nls\nwr x\n");
  EXPECT_EQ(r.out, quiet_lines(4));
  EXPECT_EQ(r.err, "");
  i = img();
  now = i.dir_slots(i.root_group(), i.root_length(), "");
  EXPECT_EQ(now[0].name, "x");
  for (size_t k = 1; k < 4; ++k) EXPECT_EQ(now[k].raw, std::vector<uint8_t>(64, 0)) << k;
  EXPECT_EQ(i.free_groups(), before.free_groups() - 1);
  expect_consistent(image);
}

TEST_F(DirMaintenance, RmdirRemovesOnlyEmptyDirectories) {
  host("small", "abc");
  uint16_t fresh_free = img().free_groups();
  // The number in parentheses counts the entries still in the directory: a and b give 2, and once
  // a is removed b alone gives 1. The blank slots left by sub and a do not count. rmdir d_b
  // answers Not found because d_b is a file.
  RunResult r = run(
      "mkdir d\ncd d\nwr small a\nwr small b\ncd\nrmdir d\ncd d\nmkdir sub\nrmdir sub\ncd\nrm d_a\nrmdir d\n"
      "rmdir d_b\nrm d_b\nrmdir d\nls\n");
  EXPECT_EQ(r.out, quiet_lines(16));
  EXPECT_EQ(r.err,
            "Directory must be empty to delete (2)\n"
            "Directory must be empty to delete (1)\n"
            "Not found\n");
  Image i = img();
  EXPECT_TRUE(i.tree().empty());
  EXPECT_EQ(i.free_groups(), fresh_free);
  // The slot of d stays in the root's length after d is gone: 64 + 64 = 128.
  EXPECT_EQ(i.root_length(), 128u);
  expect_consistent(image);
}

TEST_F(DirMaintenance, RmdirRefusals) {
  host("small", "abc");
  ASSERT_EQ(run("mkdir d\nwr small keep\n").err, "");
  std::vector<uint8_t> before = img().bytes();
  struct Case {
    std::string command;
    bool rw;
    std::string err;
  };
  const Case cases[] = {
      {"rmdir keep", true, "Not found\n"},
      {"rmdir nosuch", true, "Not found\n"},
      {"rmdir", true, "Invalid argument(s)\n"},
      {"rmdir d", false, "readonly file system\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunResult r = run(c.command + "\n", c.rw);
    EXPECT_EQ(r.out, kEom);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(img().bytes(), before);
  }
  // A refused rmdir on a read-only image must not count the directory's
  // group as free in the session either.
  RunResult r = run("info\nrmdir d\ninfo\nls\n", false);
  std::vector<std::string> parts = split_responses(r.out);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[2], parts[0]);
  EXPECT_EQ(parts[3], dir_line("d", 0) + file_line("keep", 3, kStamp));
  EXPECT_EQ(r.err, "readonly file system\n");
  EXPECT_EQ(img().bytes(), before);
}

}  // namespace
}  // namespace vaultix::test
