// Tab completion: which word the cursor is in, and the names offered for
// it, on the sample tree and on small images of their own.
#include "shell/completion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "dir/walk.h"
#include "support/failing_io.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"
#include "support/sample_tree.h"

namespace vaultix::test {
namespace {

struct WordCase {
  const char* line;
  WordKind kind;
  size_t start;
};

// The cursor at the end of the line in every case.
const WordCase kWordCases[] = {
    {"", WordKind::kCommand, 0},
    {"  l", WordKind::kCommand, 2},
    {"rmd", WordKind::kCommand, 0},
    {"cd a", WordKind::kQlDir, 3},
    {"cd ", WordKind::kQlDir, 3},
    {"cdrom a", WordKind::kQlDir, 6},  // the command word is cd's, as the shell matches it
    {"cd a b", WordKind::kNone, 5},
    {"rmdir a", WordKind::kQlDir, 6},
    {"mkdir a_", WordKind::kQlNewDir, 6},
    {"cat \tx", WordKind::kQlAny, 5},
    {"cp x", WordKind::kQlAny, 3},
    {"rm x", WordKind::kQlAny, 3},
    {"wr /tm", WordKind::kHostPath, 3},
    {"wr /tmp/f na", WordKind::kQlNewFile, 10},
    {"wr a b c", WordKind::kNone, 7},
    {"open /t", WordKind::kHostPath, 5},
    {"format /t", WordKind::kHostPath, 7},
    {"shell ls /e", WordKind::kHostPath, 9},
    {"ls > /tm", WordKind::kHostPath, 5},
    {"ls >>/tm", WordKind::kHostPath, 5},
    {"cat x |>  less", WordKind::kHostPath, 10},
    {"cat >f x", WordKind::kQlAny, 7},    // the redirection is no word
    {"cat x >f y", WordKind::kNone, 9},   // y is the second word
    {"cat x>f", WordKind::kHostPath, 6},  // the operator needs no blank
    {"clone pr", WordKind::kQlDirOrHost, 6},
    {"clone a b.w", WordKind::kHostPath, 8},
    {"clone x.win;d b", WordKind::kQlDir, 14},
    {"clone x.win;d", WordKind::kNone, 6},
    {"clone a b c", WordKind::kNone, 10},
    {"ls a", WordKind::kNone, 3},
    {"info x", WordKind::kNone, 5},
    {"LS x", WordKind::kNone, 4},
    {"cat x # no", WordKind::kNone, 10},
};

TEST(WordAt, FollowsTheShellsReadingOfTheLine) {
  for (const WordCase& c : kWordCases) {
    WordAt at = word_at(c.line, std::string(c.line).size());
    EXPECT_EQ(at.kind, c.kind) << '"' << c.line << '"';
    EXPECT_EQ(at.start, c.start) << '"' << c.line << '"';
  }
}

TEST(WordAt, LooksOnlyBeforeTheCursor) {
  EXPECT_EQ(word_at("cat x > out", 5).kind, WordKind::kQlAny);
  EXPECT_EQ(word_at("wr /tmp/f name", 4).kind, WordKind::kHostPath);
}

std::vector<std::string> texts(const std::vector<Candidate>& c) {
  std::vector<std::string> t;
  for (const Candidate& x : c) t.push_back(x.text + (x.goes_on ? "+" : ""));
  return t;
}

// On the sample tree (see sample_tree.h): root a/ (a_b/ (a_b_c), a_x,
// a_dup), x, abc, a_dup, p_q/ (p_q_r), w/ (w_x_y), zz. A '+' marks a
// candidate after which the typing goes on.
class QlCompletion : public testing::Test {
 protected:
  void SetUp() override {
    save_sample_tree(dir.file("t.win"));
    before = read_file(dir.file("t.win"));
    ASSERT_TRUE(open_rw(img, dir.file("t.win")));
  }
  void go(const std::string& name) {
    DirEntry root = img.root_dir;
    auto e = find_entry(img, name, kDir, root, kFindRecurse);
    ASSERT_TRUE(e) << name;
    img.cur_dir = e->entry;
    end_operation(img);
  }
  TempDir dir;
  std::vector<uint8_t> before;
  OpenImage img;
};

struct QlCase {
  const char* cur;  // current directory, "" for the root
  const char* word;
  WordKind kind;
  std::vector<std::string> expected;
};

TEST_F(QlCompletion, OffersTheNamesACommandWouldFindRelativeToTheCurrentDirectory) {
  const QlCase cases[] = {
      {"", "a", WordKind::kQlAny, {"a_+", "a_dup", "abc"}},     // a's entries wait for "a_"
      {"", "a_", WordKind::kQlAny, {"a_b_+", "a_dup", "a_x"}},  // a_dup of the root and of a, once
      {"", "a_b_", WordKind::kQlAny, {"a_b_c"}},
      {"", "p", WordKind::kQlAny, {"p_q_+"}},    // p_q lies in the root, no p needed
      {"", "w_x", WordKind::kQlAny, {"w_x_y"}},  // found inside w
      {"", "q", WordKind::kQlAny, {}},
      {"", "", WordKind::kQlDir, {"a_+", "p_q", "w"}},  // for a directory word, w holds no directory
      {"", "a_", WordKind::kQlDir, {"a_b"}},
      {"a", "", WordKind::kQlAny, {"b_+", "dup", "x"}},
      {"a", "b_", WordKind::kQlAny, {"b_c"}},
      {"a_b", "", WordKind::kQlAny, {"c"}},
      {"w", "x", WordKind::kQlAny, {"x_y"}},
      {"", "", WordKind::kQlNewDir, {"a_+", "p_q_+", "w_+"}},  // a new name goes inside any of them
      {"", "", WordKind::kQlNewFile, {"a_+", "a_dup", "abc", "p_q_+", "w_+", "x", "zz"}},
  };
  for (const QlCase& c : cases) {
    if (c.cur[0] == '\0')
      img.cur_dir = img.root_dir;
    else
      go(c.cur);
    EXPECT_EQ(texts(ql_candidates(img, c.word, c.kind)), c.expected)
        << "in \"" << c.cur << "\" word \"" << c.word << '"';
  }
}

TEST_F(QlCompletion, ReadsAsACommandDoesAndLeavesNothingBehind) {
  go("a");
  DirEntry cur = img.cur_dir;
  ql_candidates(img, "b_", WordKind::kQlAny);
  EXPECT_EQ(std::memcmp(&img.cur_dir, &cur, sizeof cur), 0);
  EXPECT_TRUE(img.dirs.files.empty());
  EXPECT_TRUE(img.cache.words.empty());
  EXPECT_EQ(read_file(dir.file("t.win")), before);
}

TEST_F(QlCompletion, HoldsASharedLockAndNeverWaits) {
  int other = open(dir.file("t.win").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_SH), 0);  // another reader: no conflict
  EXPECT_EQ(texts(ql_candidates(img, "p", WordKind::kQlAny)), std::vector<std::string>{"p_q_+"});
  EXPECT_FALSE(img.lock.held());
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);                   // the Tab's lock is gone again
  EXPECT_TRUE(ql_candidates(img, "p", WordKind::kQlAny).empty());  // a writer at work: nothing, at once
  close(other);
}

TEST(QlCompletionFresh, SeesWhatAnotherProgramChangedSinceTheLastCommand) {
  TempDir dir;
  format_fresh(dir.file("t.win"), 512, 64);
  std::ofstream(dir.file("host")) << "data";
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("t.win")));
  // The root grows from 64 bytes to 128: only a header read afresh shows it.
  RunResult r = run_vaultix({.args = {"-w", "-c", "wr " + dir.file("host") + " newname", dir.file("t.win")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(texts(ql_candidates(img, "n", WordKind::kQlAny)), std::vector<std::string>{"newname"});
}

TEST_F(QlCompletion, AFaultOffersNothingAndLeavesTheRecordWorking) {
  FailingIo io = FailingIo::failing_read(1, EIO);
  with_faults(img, io);
  EXPECT_TRUE(ql_candidates(img, "a", WordKind::kQlAny).empty());
  EXPECT_TRUE(io.failed);
  EXPECT_TRUE(img.status.ok());
  without_faults(img);
  EXPECT_EQ(texts(ql_candidates(img, "p", WordKind::kQlAny)), std::vector<std::string>{"p_q_+"});
}

TEST_F(QlCompletion, CompletesNothingWithoutAnImage) {
  close_image(img);
  EXPECT_TRUE(complete_line(img, "cat a", 5).candidates.empty());
  EXPECT_EQ(texts(complete_line(img, "rmd", 3).candidates), std::vector<std::string>{"rmdir"});
}

TEST(QlCompletionOddNames, NamesTheLineWouldCutAreNotOffered) {
  TempDir dir;
  ImageBuilder t(512, 64);
  t.file("", "ok_file", "1")
      .file("", "ok two", "2")
      .file("", "ok>out", "3")
      .file("", "ok#c", "4")
      .file("", "ok|x", "5");
  write_file(dir.file("t.win"), t.build());
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("t.win")));
  EXPECT_EQ(texts(ql_candidates(img, "ok", WordKind::kQlAny)), std::vector<std::string>{"ok_file"});
}

// A damaged image whose directory d holds a slot d_d leading back to d
// itself: the descent reads d once and ends.
TEST(QlCompletionOddNames, ADirectoryHoldingItselfIsReadOnce) {
  ImageBuilder b(512, 32);
  uint16_t root = b.header_groups(), d = static_cast<uint16_t>(root + 1), f = static_cast<uint16_t>(root + 2);
  b.set_root({root}, dir_file({{"d", 192, kDir, d}}));
  b.put_chain({d}, dir_file({{"d_d", 192, kDir, d}, {"d_f", 64, 0, f}}));
  b.put_chain({f}, std::vector<uint8_t>(64, 0));
  TempDir dir;
  b.save(dir.file("t.win"));
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("t.win")));
  EXPECT_EQ(texts(ql_candidates(img, "d_d_", WordKind::kQlAny)), std::vector<std::string>{});
  EXPECT_EQ(texts(ql_candidates(img, "d_", WordKind::kQlAny)), (std::vector<std::string>{"d_d_+", "d_f"}));
}

TEST(HostCompletion, OffersFilesAndDirectoriesThatFitTheLine) {
  TempDir dir;
  mkdir(dir.file("alps").c_str(), 0700);
  for (const char* name : {"alpha", ".hidden", "al pine", "al>x"}) std::ofstream(dir.file(name)) << "x";
  std::string d = dir.path() + "/";
  EXPECT_EQ(texts(host_candidates(d + "al")), (std::vector<std::string>{d + "alpha", d + "alps/+"}));
  EXPECT_EQ(texts(host_candidates(d)), (std::vector<std::string>{d + "alpha", d + "alps/+"}));
  EXPECT_EQ(texts(host_candidates(d + ".h")), std::vector<std::string>{d + ".hidden"});
  EXPECT_TRUE(host_candidates(d + "missing/x").empty());
}

TEST(CommandCompletion, OffersTheTablesNames) {
  OpenImage img;
  EXPECT_EQ(texts(complete_line(img, "l", 1).candidates), (std::vector<std::string>{"ls", "lslr"}));
  EXPECT_EQ(complete_line(img, "", 0).candidates.size(), 25u);
  Completion c = complete_line(img, "  rm", 4);
  EXPECT_EQ(c.start, 2u);
  EXPECT_EQ(texts(c.candidates), (std::vector<std::string>{"rm", "rmdir"}));
}

}  // namespace
}  // namespace vaultix::test
