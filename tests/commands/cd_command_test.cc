// cd: moving the current directory, on the sample tree, with the words
// the command says.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "commands/command_context.h"
#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/walk.h"
#include "support/case_name.h"
#include "support/image_builder.h"
#include "support/run_vaultix.h"
#include "support/sample_tree.h"

namespace vaultix::test {
namespace {

// Argument words as a handler takes them: writable, null-terminated.
class Words {
 public:
  // The pointers lead into the strings of store_, so store_ must not change once they are taken.
  // With no words the closing null is the only element, and argv()[0] is null.
  explicit Words(std::vector<std::string> words) : store_(std::move(words)) {
    for (std::string& w : store_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  char** argv() { return ptrs_.data(); }
  const char* word(size_t i) const { return ptrs_[i]; }

 private:
  std::vector<std::string> store_;
  std::vector<char*> ptrs_;
};

// Each test gets a new fixture, and with it its own image file, current directory and ctx.failed.
class ChangeDir : public testing::Test {
 protected:
  void SetUp() override {
    save_sample_tree(dir.file("t.win"));
    ASSERT_TRUE(open_rw(img, dir.file("t.win")));
  }
  // Sets cur_dir without going through cd, so a case's starting point does not depend on the code
  // under test. A full name is looked up from the root, wherever cur_dir stands.
  void go(const std::string& full_name) {
    if (full_name.empty()) {
      img.cur_dir = img.root_dir;
      return;
    }
    DirEntry root = img.root_dir;
    auto e = find_entry(img, full_name, kDir, root, kFindRecurse);
    ASSERT_TRUE(e) << full_name;
    img.cur_dir = e->entry;
  }
  // At the root cur_dir is root_dir itself; elsewhere the directory's
  // converted slot.
  void expect_current(const std::string& full_name) {
    EXPECT_EQ(entry_name(img.cur_dir), full_name);
    if (full_name.empty()) {
      // Comparing all the bytes catches a cd that sets the right name but leaves another field of
      // the entry stale.
      EXPECT_EQ(std::memcmp(&img.cur_dir, &img.root_dir, sizeof(DirEntry)), 0);
      return;
    }
    DirEntry root = img.root_dir;
    auto e = find_entry(img, full_name, kDir, root, kFindRecurse);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::memcmp(&img.cur_dir, &e->entry, sizeof(DirEntry)), 0);
  }
  // The middle argument is 0 even when argv holds a word, so the outcomes below rest on argv
  // alone.
  int cd(char** argv) { return cd_command(ctx, 0, argv); }
  TempDir dir;
  OpenImage img;
  // Must stay below img, from which it is built: members are initialized in the order they are
  // declared.
  CommandContext ctx{img};
};

// In every row a refusal has result -1, a message in err and `to` equal to `from`; a success has
// result 0 and an empty err.
struct CdCase {
  std::string from;
  std::optional<std::string> word;  // none: no argument words at all
  int result;
  std::string to;
  std::string err;
};

void PrintTo(const CdCase& c, std::ostream* os) {
  *os << "cd '" << c.word.value_or("(no word)") << "' from '" << c.from << "'";
}

// ChangeDir is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ChangeDirCase : public ChangeDir, public testing::WithParamInterface<CdCase> {};

TEST_P(ChangeDirCase, MovesOrRefuses) {
  const CdCase& c = GetParam();
  go(c.from);
  // Capture starts after go, so that only what cd itself prints is compared.
  testing::internal::CaptureStderr();
  int result;
  if (c.word) {
    Words w({*c.word});
    result = cd(w.argv());
  } else {
    Words none({});
    result = cd(none.argv());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(ctx.failed, !c.err.empty());
  expect_current(c.to);
}

// A word is joined to the current directory's name: b from a means a_b. One trailing underscore is
// cut first, so "a_" finds a, while "a__" looks for "a_" and fails. The message gives the word
// after that cut, not the joined name: x from a is reported as x.
const CdCase kCd[] = {
    {"", "a", 0, "a", ""},
    {"a", "b", 0, "a_b", ""},
    {"", "a_b", 0, "a_b", ""},  // the lookup descends into a
    {"a_b", "..", 0, "a", ""},
    {"a", "..", 0, "", ""},
    {"", "..", 0, "", ""},
    {"p_q", "..", 0, "", ""},  // its slot lies in the root, whatever the name suggests
    {"", "p_q", 0, "p_q", ""},
    {"", "p", -1, "", "Not found p\n"},
    {"", "a_", 0, "a", ""},
    {"", "a__", -1, "", "Not found a_\n"},
    {"a_b", "/", 0, "", ""},
    {"a_b", "_", 0, "", ""},
    {"a_b", "", 0, "", ""},
    {"a_b", std::nullopt, 0, "", ""},
    {"a_b", ".", 0, "a_b", ""},
    {"a", "...", -1, "a", "Not found ...\n"},
    {"", "/a", -1, "", "Not found /a\n"},
    {"", "x", -1, "", "Not found x\n"},  // a file
    {"a", "x", -1, "a", "Not found x\n"},
    {"a", "a_b", -1, "a", "Not found a_b\n"},  // relative: that is a_a_b
    {"", "b", -1, "", "Not found b\n"},
    {"", "A", -1, "", "Not found A\n"},
};

// "DotDot_from_a_b": the word, and where cd starts.
std::string cd_case_name(const testing::TestParamInfo<CdCase>& i) {
  const CdCase& c = i.param;
  // The missing word is tested first because *c.word may not be read without one. gtest needs
  // distinct names made of letters, digits and underscores, so a new row must not yield a name
  // already taken.
  std::string word = !c.word ? "NoWord" : *c.word == "_" ? "Underscore" : name_part(*c.word);
  return word + "_from_" + (c.from.empty() ? std::string("Root") : name_part(c.from));
}

INSTANTIATE_TEST_SUITE_P(Words, ChangeDirCase, testing::ValuesIn(kCd), cd_case_name);

TEST_F(ChangeDir, TheLookupAloneSaysNothingAndNamesWhatItMissed) {
  go("a");
  testing::internal::CaptureStderr();
  // change_dir returns the failure and the cut word in its Status; printing the message and
  // setting ctx.failed are left to cd_command.
  Status moved = change_dir(img, "nothing_");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(moved.code, StatusCode::kNotFound);
  EXPECT_EQ(moved.detail, "nothing");
  EXPECT_FALSE(ctx.failed);
  expect_current("a");
}

TEST_F(ChangeDir, OnlyTheFirstWordCountsAndItsTrailingUnderscoreIsCut) {
  Words w({"a_", "w"});
  EXPECT_EQ(cd(w.argv()), 0);
  expect_current("a");
}

TEST_F(ChangeDir, EmptyArgumentVectorGoesToTheRoot) {
  // Starting below the root makes the arrival there a real move.
  go("a_b");
  Words none({});
  EXPECT_EQ(cd(none.argv()), 0);
  expect_current("");
}

}  // namespace
}  // namespace vaultix::test
