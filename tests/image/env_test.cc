// The Env contract, held by the host's Env and the in-memory one alike:
// positioned transfers, size, the short read at the end, locks between two
// opens of one file, temporary files, and the fault plan on top.
#include "image/env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image/memory_env.h"
#include "support/posix_only.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

// Windows' own rules, where its file systems differ from POSIX ones: a
// removed name goes only when the file's last handle closes, names that
// differ only in case name one file, and folders keep no permission bits.
struct HostSide {
  // Tests read this through TypeParam to choose what they expect, so the rules follow the side
  // under test.
  static constexpr bool kWindowsRules = !kPosixHost;
  TempDir dir;
  Env* env() { return host_env(); }
  std::string path(const std::string& name) { return dir.file(name); }
};

// Keeps to the POSIX rules on whatever host the tests run. The files live in the member, and the
// fixture is built anew for each test, so names such as "f" do not meet between tests.
struct MemorySide {
  static constexpr bool kWindowsRules = false;
  MemoryEnv memory;
  Env* env() { return &memory; }
  std::string path(const std::string& name) { return name; }
};

// The fixture's base depends on Side, so the typed tests have to reach its members through this->.
template <typename Side>
class EnvContract : public testing::Test {
 protected:
  // Env calls return 0 or an errno value. A failure is only recorded, since gtest's ASSERT macros
  // need a function returning void; the test then goes on with whatever f holds.
  FilePtr open(const std::string& name, unsigned flags) {
    FilePtr f;
    EXPECT_EQ(side.env()->open(side.path(name), flags, &f), 0) << name;
    return f;
  }
  Side side;
};

using Sides = testing::Types<HostSide, MemorySide>;
TYPED_TEST_SUITE(EnvContract, Sides);

TYPED_TEST(EnvContract, TransfersAtOffsetsSizeAndTheShortReadAtTheEnd) {
  FilePtr f = this->open("f", kOpenReadWrite | kOpenCreate);
  ASSERT_EQ(f->write_at("abcdef", 6, 0), 6);
  // The file is 6 bytes long, so bytes 6 to 9 are the gap and the size becomes 10 + 2 = 12.
  ASSERT_EQ(f->write_at("XY", 2, 10), 2) << "past the end: the gap reads as zeros";
  uint64_t size = 0;
  ASSERT_EQ(f->size(&size), 0);
  EXPECT_EQ(size, 12u);
  char got[16] = {};
  // Sixteen bytes are asked for from offset 4, but only 12 - 4 = 8 are there. A short count is not
  // an error, so callers must compare it with what they wanted.
  EXPECT_EQ(f->read_at(got, sizeof got, 4), 8) << "short at the end";
  EXPECT_EQ(std::memcmp(got, "ef\0\0\0\0XY", 8), 0);
  EXPECT_EQ(f->read_at(got, 4, 12), 0) << "nothing at the end";
  ASSERT_EQ(f->resize(3), 0);
  ASSERT_EQ(f->size(&size), 0);
  EXPECT_EQ(size, 3u);

  FilePtr again = this->open("f", kOpenRead);
  EXPECT_EQ(again->read_at(got, sizeof got, 0), 3) << "a second open sees the same bytes";
  EXPECT_TRUE(again->id() == f->id());
  EXPECT_TRUE(same_file(*this->side.env(), this->side.path("f"), *again));
  EXPECT_TRUE(again->is_regular());
}

TYPED_TEST(EnvContract, OpenAndStatTellWhatIsThere) {
  Env& env = *this->side.env();
  FilePtr f;
  EXPECT_EQ(env.open(this->side.path("none"), kOpenRead, &f), ENOENT);
  PathStat st;
  EXPECT_EQ(env.stat(this->side.path("none"), &st), ENOENT);
  f = this->open("made", kOpenWrite | kOpenCreate | kOpenExclusive);
  ASSERT_EQ(f->write_at("12345", 5, 0), 5);
  EXPECT_EQ(env.open(this->side.path("made"), kOpenWrite | kOpenCreate | kOpenExclusive, &f), EEXIST);
  ASSERT_EQ(env.stat(this->side.path("made"), &st), 0);
  EXPECT_TRUE(st.regular);
  EXPECT_FALSE(st.directory);
  EXPECT_EQ(st.size, 5u);
  ASSERT_EQ(env.rename(this->side.path("made"), this->side.path("moved")), 0);
  EXPECT_EQ(env.stat(this->side.path("made"), &st), ENOENT);
  // With the file still open, the name would outlive the remove and the last stat would find it.
  // On the POSIX sides the remove is tried without closing f first.
  if (TypeParam::kWindowsRules) f.reset();
  ASSERT_EQ(env.remove(this->side.path("moved")), 0);
  EXPECT_EQ(env.stat(this->side.path("moved"), &st), ENOENT);
}

// A lock belongs to one open, not to the process, so a and b shut each other out here. The false
// asks for an answer at once; waiting would hang, as this same thread holds the other lock.
TYPED_TEST(EnvContract, TwoOpensOfOneFileLockEachOtherOut) {
  FilePtr a = this->open("f", kOpenReadWrite | kOpenCreate), b = this->open("f", kOpenRead);
  ASSERT_EQ(a->lock(LockMode::kShared, false), 0);
  EXPECT_EQ(b->lock(LockMode::kShared, false), 0) << "shared with shared";
  // Without this, b's shared lock would stand in the way when a converts its own to exclusive.
  b->unlock();
  EXPECT_EQ(b->lock(LockMode::kExclusive, false), EWOULDBLOCK);
  ASSERT_EQ(a->lock(LockMode::kExclusive, false), 0) << "a converts its own lock";
  EXPECT_EQ(b->lock(LockMode::kShared, false), EWOULDBLOCK);
  a.reset();  // the lock goes with the file
  EXPECT_EQ(b->lock(LockMode::kExclusive, false), 0);
}

TYPED_TEST(EnvContract, ATemporaryFileHoldsWhatIsWritten) {
  FilePtr t;
  ASSERT_EQ(this->side.env()->temp_file(&t), 0);
  ASSERT_EQ(t->write_at("spool", 5, 100), 5);
  char got[5];
  EXPECT_EQ(t->read_at(got, 5, 100), 5);
  EXPECT_EQ(std::memcmp(got, "spool", 5), 0);
}

TYPED_TEST(EnvContract, FoldersListSortedAndKeepTheirDates) {
  Env& env = *this->side.env();
  ASSERT_EQ(env.make_dir(this->side.path("d"), 0755), 0);
  EXPECT_EQ(env.make_dir(this->side.path("d"), 0755), EEXIST);
  std::vector<std::string> made = {"d/b", "d/a\xe9", "d/a"};
  // Where case is ignored, d/B would open d/b again and add no entry to the list.
  if (!TypeParam::kWindowsRules) made.push_back("d/B");
  // The returned FilePtr is dropped at the end of the statement, so each file is closed again
  // before the listing and the date change.
  for (const std::string& name : made) this->open(name, kOpenWrite | kOpenCreate);
  ASSERT_EQ(env.make_dir(this->side.path("d/sub"), 0700), 0);
  this->open("d/sub/deeper", kOpenWrite | kOpenCreate);
  std::vector<std::string> names;
  ASSERT_EQ(env.list_dir(this->side.path("d"), &names), 0);
  std::vector<std::string> listed = {"a", "a\xe9", "b", "sub"};
  // 'B' is 0x42 and 'a' is 0x61, so bytewise order puts it first.
  if (!TypeParam::kWindowsRules) listed.insert(listed.begin(), "B");
  EXPECT_EQ(names, listed) << "bytewise, one level";
  EXPECT_EQ(env.list_dir(this->side.path("none"), &names), ENOENT);

  PathStat st;
  ASSERT_EQ(env.set_mtime(this->side.path("d/a"), 1234567890), 0);
  ASSERT_EQ(env.stat(this->side.path("d/a"), &st), 0);
  EXPECT_EQ(st.mtime, 1234567890);
  ASSERT_EQ(env.stat(this->side.path("d/sub"), &st), 0);
  EXPECT_TRUE(st.directory);
  EXPECT_EQ(st.mode, TypeParam::kWindowsRules ? 0777u : 0700u);
  FilePtr f;
  // Only the failure is held, not its number, so the two sides may give different errors.
  EXPECT_NE(env.open(this->side.path("d/sub"), kOpenWrite, &f), 0) << "a folder is not written as a file";
  EXPECT_EQ(env.set_mtime(this->side.path("none"), 1), ENOENT);
}

struct FaultCase {
  const char* name;
  FaultPlan plan;
  std::vector<uint8_t> after;  // the file after writes 1, 2, 3 of one byte each at 0, 1, 2
  std::vector<int> results;
};

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, FailStopShortOrStopBeforeTheChosenWrite) {
  MemoryEnv memory;
  memory.put("f", {});
  // A copy, because the plan also counts the writes and GetParam gives a const reference.
  FaultPlan plan = GetParam().plan;
  FaultyEnv env(&memory, "f", &plan);
  FilePtr f;
  ASSERT_EQ(env.open("f", kOpenReadWrite, &f), 0);
  std::vector<int> results;
  const uint8_t bytes[] = {'a', 'b', 'c', 'd'};
  // The second write carries two bytes, 'b' and 'c' at offset 1, so that it can be cut short. The
  // third puts 'c' at offset 2 once more, which shows whether writes after the fault still arrive.
  for (uint64_t at = 0; at < 3; ++at) results.push_back(static_cast<int>(f->write_at(bytes + at, at == 1 ? 2 : 1, at)));
  EXPECT_EQ(results, GetParam().results);
  EXPECT_EQ(*memory.bytes("f"), GetParam().after);
  // Writes that were refused or dropped count too.
  EXPECT_EQ(plan.writes, 3);
}

// FailSecond loses only that write, so the third leaves a zero at byte 1. ShortSecond stores 'b',
// reports 1 of 2, and the next write fails. StopBeforeSecond reports success, 2 and 1, while
// nothing more reaches the file. Range refuses a write that touches byte 2: the second covers
// bytes 1 and 2, so it fails whole and even 'b' is not stored.
INSTANTIATE_TEST_SUITE_P(
    Plans, Faults,
    testing::Values(FaultCase{"None", {}, {'a', 'b', 'c'}, {1, 2, 1}},
                    FaultCase{"FailSecond", {.fail_write = 2}, {'a', 0, 'c'}, {1, -1, 1}},
                    FaultCase{"ShortSecond", {.fail_write = 2, .short_first = true}, {'a', 'b'}, {1, 1, -1}},
                    FaultCase{"StopBeforeSecond", {.stop_before_write = 2}, {'a'}, {1, 2, 1}},
                    FaultCase{"Range", {.range_from = 2, .range_to = 3}, {'a'}, {1, -1, -1}}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vaultix::test
