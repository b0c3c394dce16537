// Directory walk and lookup by full name, on the sample tree.
#include "dir/walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "support/case_name.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"
#include "support/sample_tree.h"

namespace vaultix::test {
namespace {

// Looks entries up in a sample directory tree and checks which slot is found, and in which
// directory. The fixture saves the tree to a temporary file and opens it; find_entry then searches
// from the root or from a directory entry that lookup_dir got by an earlier search. Tables of
// cases cover exact names, wildcards and longest directory prefixes, each with its own suite.
// Further tests call walk_start_dir with a visitor to pin down the order of the walk that decides
// which match comes first. The last test builds a damaged image whose directories contain
// themselves.
class Walk : public testing::Test {
 protected:
  void SetUp() override {
    save_sample_tree(dir.file("t.win"));
    ASSERT_TRUE(open_rw(img, dir.file("t.win")));
  }
  // The converted entry of a directory, as a lookup from the root gives it.
  DirEntry lookup_dir(const std::string& name) {
    DirEntry root = img.root_dir;
    auto e = find_entry(img, name, kDir, root, kFindRecurse);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed lookup is
    // recorded and an empty entry goes back to the caller.
    EXPECT_TRUE(e) << name;
    return e ? e->entry : DirEntry{};
  }
  // Declared before img, so img is destroyed first, while the directory with its file still
  // exists.
  TempDir dir;
  OpenImage img;
};

// Builds the entry a lookup should return, with the date in Unix seconds. Everything not set stays
// zero, including the rest of the name, because the tests compare whole entries with memcmp.
DirEntry converted(const std::string& name, uint32_t length, uint16_t type, uint16_t first_group, uint32_t unix) {
  DirEntry e{};
  e.length = length;
  e.type = type;
  e.first_group = first_group;
  e.date = unix;
  e.name_len = static_cast<uint16_t>(name.size());
  std::memcpy(e.name, name.data(), name.size());
  return e;
}

// One lookup and its expected result. In the exact suite a row expects nothing only if first_group
// is 0 and name is empty too; a row with a name and group 0, such as abc, expects a file whose
// slot holds group 0.
struct Lookup {
  std::string start;  // full name of the start directory, "" for the root
  std::string rel;
  uint16_t filter;
  uint16_t flags;
  uint16_t first_group;  // of the expected entry; 0: nothing found
  std::string name;      // its full name
  std::string parent;    // of the directory holding it
};

// GoogleTest finds this overload by the argument's type and uses it to print a failing row in
// readable form.
void PrintTo(const Lookup& c, std::ostream* os) {
  *os << "'" << c.rel << "' from '" << c.start << "', filter " << c.filter << ", flags " << c.flags;
}

// "a_b_in_Root_Dirs_Deep": the name looked up, where from, and the filter
// and flags that tell rows of the same name apart.
std::string lookup_name(const testing::TestParamInfo<Lookup>& i) {
  const Lookup& c = i.param;
  std::string name = name_part(c.rel) + "_in_" + (c.start.empty() ? std::string("Root") : name_part(c.start));
  // Test names must be unique within a suite. The first two rows of kExact both look up a from the
  // root and differ only in these endings.
  if (c.filter == kDir) name += "_Dirs";
  if (c.flags & kFindRecurse) name += "_Deep";
  return name;
}

class ExactLookup : public Walk, public testing::WithParamInterface<Lookup> {};

TEST_P(ExactLookup, FindsByWholeFullName) {
  const Lookup& c = GetParam();
  // Rows that start below the root rest on a first lookup from the root, so if that breaks they
  // fail as well.
  DirEntry start = c.start.empty() ? img.root_dir : lookup_dir(c.start);
  auto e = find_entry(img, c.rel, c.filter, start, c.flags);
  if (c.first_group == 0 && c.name.empty()) {
    EXPECT_FALSE(e) << entry_name(e->entry);
    return;
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(entry_name(e->entry), c.name);
  EXPECT_EQ(uint16_t{e->entry.first_group}, c.first_group);
  EXPECT_EQ(entry_name(e->parent), c.parent);
}

// A relative name is joined to the start's full name with '_' before comparing. From a, b_c
// becomes a_b_c and is found in a_b, while a_x becomes a_a_x and matches nothing. Two entries are
// called a_dup: group 24 inside a and group 21 in the root, which shows whether the search went
// down.
const Lookup kExact[] = {
    {"", "a", 0, kFindRecurse, 10, "a", ""},
    {"", "a", kDir, 0, 10, "a", ""},
    {"", "x", 0, 0, 20, "x", ""},
    {"", "x", kDir, kFindRecurse, 0, "", ""},  // a file never passes the directory filter
    {"", "a_b", kDir, kFindRecurse, 13, "a_b", "a"},
    {"", "a_b_c", 0, kFindRecurse, 25, "a_b_c", "a_b"},
    {"", "a_b_c", 0, 0, 0, "", ""},           // lives two levels down
    {"", "c", 0, kFindRecurse, 0, "", ""},     // a short name never matches a deeper entry
    {"", "b_c", 0, kFindRecurse, 0, "", ""},
    {"", "abc", 0, kFindRecurse, 0, "abc", ""},
    {"", "ABC", 0, kFindRecurse, 0, "", ""},   // case matters
    {"", "Abc", 0, kFindRecurse, 0, "", ""},
    {"", "a_dup", 0, kFindRecurse, 24, "a_dup", "a"},  // a's slot comes first depth-first
    {"", "a_dup", 0, 0, 21, "a_dup", ""},
    {"", "zz", 0, kFindRecurse, 0, "zz", ""},  // in the root's second group
    {"", "p_q_r", 0, kFindRecurse, 0, "p_q_r", "p_q"},
    {"", "w_x_y", 0, kFindRecurse, 22, "w_x_y", "w"},
    {"a", "b_c", 0, kFindRecurse, 25, "a_b_c", "a_b"},  // the start's name goes in front
    {"a", "x", 0, 0, 23, "a_x", "a"},
    {"a", "a_x", 0, kFindRecurse, 0, "", ""},
    {"a_b", "c", 0, 0, 25, "a_b_c", "a_b"},
    {"p_q", "r", 0, 0, 0, "p_q_r", "p_q"},
};

INSTANTIATE_TEST_SUITE_P(Names, ExactLookup, testing::ValuesIn(kExact), lookup_name);

class WildcardLookup : public Walk, public testing::WithParamInterface<Lookup> {};

// The wildcard flag is added here, so the rows list only the other flags. An empty name alone
// means that no match is expected.
TEST_P(WildcardLookup, FirstMatchInWalkOrder) {
  const Lookup& c = GetParam();
  DirEntry start = c.start.empty() ? img.root_dir : lookup_dir(c.start);
  auto e = find_entry(img, c.rel, c.filter, start, c.flags | kFindWildcard);
  if (c.name.empty()) {
    EXPECT_FALSE(e) << entry_name(e->entry);
    return;
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(entry_name(e->entry), c.name);
  EXPECT_EQ(uint16_t{e->entry.first_group}, c.first_group);
  EXPECT_EQ(entry_name(e->parent), c.parent);
}

// The first match depends on the walk. For a_* the entry a does not match, as the '_' is missing;
// with descent a_b inside a comes next, without it the root's a_dup is the first. The filter
// applies to matches too: *_r finds the file p_q_r, but nothing among directories.
const Lookup kWildcard[] = {
    {"", "a_*", 0, kFindRecurse, 13, "a_b", "a"},
    {"", "a_*", 0, 0, 21, "a_dup", ""},          // without descent only the root's own slots
    {"", "w_*", 0, kFindRecurse, 22, "w_x_y", "w"},  // '*' runs across '_'
    {"", "a_?", 0, kFindRecurse, 13, "a_b", "a"},
    {"", "a_[x]", 0, kFindRecurse, 23, "a_x", "a"},
    {"", "*dup", 0, kFindRecurse, 24, "a_dup", "a"},
    {"", "A*", 0, kFindRecurse, 0, "", ""},
    {"", "x*", kDir, kFindRecurse, 0, "", ""},
    {"", "*_r", kDir, kFindRecurse, 0, "", ""},
    {"", "*_r", 0, kFindRecurse, 0, "p_q_r", "p_q"},
    {"a", "*", 0, kFindRecurse, 13, "a_b", "a"},  // the pattern is a_* from there
};

INSTANTIATE_TEST_SUITE_P(Patterns, WildcardLookup, testing::ValuesIn(kWildcard), lookup_name);

// The wanted name need not exist: a_b_new still leads to a_b, the directory it would be filed in.
struct PrefixCase {
  std::string wanted;
  std::string deepest;  // "" when no directory is a prefix
  std::string holder;   // of the deepest
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.wanted; }

class PrefixLookup : public Walk, public testing::WithParamInterface<PrefixCase> {};

// Both flags are needed to get below the root: for a_b_c the search passes a and goes on to the
// longer prefix a_b.
TEST_P(PrefixLookup, ReturnsTheLongestDirectoryPrefix) {
  DirEntry root = img.root_dir;
  auto e = find_entry(img, GetParam().wanted, kDir, root, kFindRecurse | kFindPrefixDir);
  if (GetParam().deepest.empty()) {
    EXPECT_FALSE(e) << entry_name(e->entry);
    return;
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(entry_name(e->entry), GetParam().deepest);
  EXPECT_EQ(entry_name(e->parent), GetParam().holder);
}

// A prefix has to end where a '_' follows in the wanted name, so a is none for ab_c. It must also
// be a directory: w_x_y_z gives w although an entry w_x_y exists.
INSTANTIATE_TEST_SUITE_P(Prefixes, PrefixLookup,
                         testing::Values(PrefixCase{"a_b_c", "a_b", "a"}, PrefixCase{"a_b_new", "a_b", "a"},
                                         PrefixCase{"a_q", "a", ""}, PrefixCase{"a_b", "a", ""},  // not its own prefix
                                         PrefixCase{"ab_c", "", ""}, PrefixCase{"zz_q", "", ""},  // zz is a file
                                         PrefixCase{"p_q_r_s", "p_q", ""}, PrefixCase{"w_x_y_z", "w", ""},
                                         PrefixCase{"new", "", ""}),
                         [](const testing::TestParamInfo<PrefixCase>& i) { return name_part(i.param.wanted); });

// Read as a pattern, a_b_* cannot match a_b, which lacks the second '_'. Getting a_b therefore
// shows that the name was taken as plain text for the prefix search.
TEST_F(Walk, PrefixLookupWinsOverWildcard) {
  DirEntry root = img.root_dir;
  auto e = find_entry(img, "a_b_*", kDir, root, kFindRecurse | kFindPrefixDir | kFindWildcard);
  ASSERT_TRUE(e);
  EXPECT_EQ(entry_name(e->entry), "a_b");
}

TEST_F(Walk, MatchAmongTheStartsOwnSlotsHasAnExactCopyOfStartAsParent) {
  DirEntry root = img.root_dir;
  auto x = find_entry(img, "x", 0, root, 0);
  ASSERT_TRUE(x);
  // Comparing the raw bytes covers unused fields as well, which a comparison of names would miss.
  EXPECT_EQ(std::memcmp(&x->parent, &img.root_dir, sizeof root), 0);

  DirEntry a = lookup_dir("a");
  // The mark exists only in this copy. A parent read again from the image would come back without
  // it.
  a.unused60[1] = 0x77;  // whatever the caller holds is what comes back
  auto ax = find_entry(img, "x", 0, a, 0);
  ASSERT_TRUE(ax);
  EXPECT_EQ(std::memcmp(&ax->parent, &a, sizeof a), 0);
}

TEST_F(Walk, ReturnedCopiesAndFoundAreConvertedSlots) {
  DirEntry root = img.root_dir;
  auto x = find_entry(img, "x", 0, root, 0);
  ASSERT_TRUE(x);
  DirEntry want_x = converted("x", 100, 0, 20, 1000);
  EXPECT_EQ(std::memcmp(&x->entry, &want_x, sizeof want_x), 0);

  auto c = find_entry(img, "a_b_c", 0, root, kFindRecurse);
  ASSERT_TRUE(c);
  // The date field is unsigned, so a time before 1970 is held as a large number, here 4010970496;
  // the cast turns it back into the negative one.
  EXPECT_EQ(static_cast<int32_t>(c->entry.date), -283996800) << "QL date 0 is 1961-01-01";
  // A directory's length includes its 64-byte header area: 128 is that area and the one slot of
  // a_b_c.
  DirEntry want_ab = converted("a_b", 128, kDir, 13, 77);
  EXPECT_EQ(std::memcmp(&c->parent, &want_ab, sizeof want_ab), 0);

  auto a = find_entry(img, "a", kDir, root, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(uint32_t{a->entry.date}, 500u);
}

// The length in the caller's entry sets the limit, not the one stored in the image. The first 64
// bytes are the header area, so 128 is the least that reaches the slot of w_x_y; 127 cuts it short
// and 64 leaves no slot, with or without descent.
TEST_F(Walk, StartLengthBoundsTheSlotsScanned) {
  DirEntry w = lookup_dir("w");
  w.length = 127;  // no whole slot
  EXPECT_FALSE(find_entry(img, "x_y", 0, w, 0));
  w.length = 128;
  EXPECT_TRUE(find_entry(img, "x_y", 0, w, 0));
  w.length = 64;
  EXPECT_FALSE(find_entry(img, "x_y", 0, w, kFindRecurse));
}

TEST_F(Walk, VisitsDepthFirstInSlotOrderWithTheHolder) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto record = visit_with([&seen](const DirEntry& slot, const DirEntry& holder) {
    seen.emplace_back(entry_name(holder), entry_name(slot));
    // False lets the walk go on. As no slot stops it, the walk itself returns nothing.
    return false;
  });
  DirEntry root = img.root_dir;
  EXPECT_FALSE(walk_start_dir(img, root, root, record, kFindRecurse));
  // Pairs are holder first, then slot. A directory is reported before its contents, and those
  // before its next neighbour: a_b_c comes ahead of a_x. The pair of empty names is an unused slot
  // in the root, which the visitor gets to see too.
  std::vector<std::pair<std::string, std::string>> want = {
      {"", "a"},   {"a", "a_b"}, {"a_b", "a_b_c"}, {"a", "a_x"}, {"a", "a_dup"}, {"", ""},
      {"", "x"},   {"", "abc"},  {"", "a_dup"},    {"", "p_q"}, {"p_q", "p_q_r"}, {"", "w"},
      {"w", "w_x_y"}, {"", "zz"}};
  EXPECT_EQ(seen, want);

  seen.clear();
  walk_start_dir(img, root, root, record, 0);
  // The eight are the pairs above whose holder is the root, the unused slot among them.
  EXPECT_EQ(seen.size(), 8u) << "without kFindRecurse only the root's slots";
}

// A visitor that returns true ends the walk at every level: a_b_c lies two directories down, yet
// neither the rest of a nor the root's later slots are visited.
TEST_F(Walk, AVisitorThatStopsEndsTheWalkWithTheSlotAndItsHolder) {
  std::vector<std::string> seen;
  auto stop_at_c = visit_with([&seen](const DirEntry& slot, const DirEntry&) {
    seen.push_back(entry_name(slot));
    return entry_name(slot) == "a_b_c";
  });
  DirEntry root = img.root_dir;
  auto hit = walk_start_dir(img, root, root, stop_at_c, kFindRecurse);
  ASSERT_TRUE(hit);
  EXPECT_EQ(entry_name(hit->entry), "a_b_c");
  EXPECT_EQ(entry_name(hit->parent), "a_b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a_b", "a_b_c"})) << "nothing after the stop";
}

// A damaged tree: directory loop holds a slot for itself and one for the
// root, and the root's second slot comes after it.
TEST(WalkLoop, DirectoryThatContainsItselfOrAnAncestorTerminates) {
  TempDir dir;
  ImageBuilder b(512, 64);
  // The root's directory file goes into the group right after the header, and loop_up needs that
  // number to point back to it.
  uint16_t root_group = b.header_groups();
  // Length 192 is the 64-byte header area and two slots. Group 10 is the file of loop, so
  // loop_self leads back to the slots it is stored in.
  b.put_chain({10}, dir_file({{.name = "loop_self", .length = 192, .type = kDir, .first_group = 10},
                              {.name = "loop_up", .length = 192, .type = kDir, .first_group = root_group}}));
  b.set_root({root_group}, dir_file({{.name = "loop", .length = 192, .type = kDir, .first_group = 10},
                                     {.name = "after", .length = 64}}));
  b.save(dir.file("l.win"));
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("l.win")));
  DirEntry root = img.root_dir;
  // Nothing matches, so only the end of the walk can end the search; following either loop would
  // keep it from returning.
  EXPECT_FALSE(find_entry(img, "missing", 0, root, kFindRecurse));
  auto after = find_entry(img, "after", 0, root, kFindRecurse);
  ASSERT_TRUE(after);
  // Reached by way of loop_up, the same slot would have loop_up as its parent. The empty name
  // shows it was found in the root itself.
  EXPECT_EQ(entry_name(after->parent), "");
  auto self = find_entry(img, "loop_self", kDir, root, kFindRecurse);
  ASSERT_TRUE(self);
  EXPECT_EQ(entry_name(self->parent), "loop");
  // loop is a prefix as well, but loop_self is longer. The entry can still be the result although
  // its group is the one already being walked.
  auto prefix = find_entry(img, "loop_self_x", kDir, root, kFindRecurse | kFindPrefixDir);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(entry_name(prefix->entry), "loop_self");
}

}  // namespace
}  // namespace vaultix::test
