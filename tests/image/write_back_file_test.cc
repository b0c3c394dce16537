// Writes gathered in memory: what reads see meanwhile, what reaches the
// file and when, the bound on what is held, and a failed transfer told.
#include "image/write_back_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image/memory_env.h"

namespace vaultix::test {
namespace {

// Runs a WriteBackFile over an in-memory host file and compares two views of it: reads through the
// wrapper, which must show new writes at once, and the host's bytes, which must change only when
// held data is sent. The fixture starts the host file as three pages of 0xaa, so an untouched byte
// is easy to tell. Sending is brought on by a sync, the wrapper's end, the limit on held bytes or
// one large write.
constexpr size_t kPage = WriteBackFile::kPageBytes;

std::vector<uint8_t> filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

class WriteBack : public testing::Test {
 protected:
  void SetUp() override { memory.put("f", filled(3 * kPage, 0xaa)); }
  FilePtr open_inner() {
    FilePtr f;
    EXPECT_EQ(memory.open("f", kOpenReadWrite, &f), 0);
    return f;
  }
  // ASSERT_EQ leaves only this helper, so a test goes on after a failed write.
  void write(File& f, uint64_t at, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(f.write_at(bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  std::vector<uint8_t> read(File& f, uint64_t at, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_EQ(f.read_at(out.data(), n, at), static_cast<ssize_t>(n));
    return out;
  }
  // Looks past the wrapper, so held writes do not show here.
  const std::vector<uint8_t>& on_host() { return *memory.bytes("f"); }

  MemoryEnv memory;
};

TEST_F(WriteBack, WritesAreSeenAtOnceAndReachTheFileOnSync) {
  WriteBackFile f(open_inner(), 16 * kPage);
  write(f, kPage - 2, {1, 2, 3, 4});  // across two pages
  write(f, 10, {9});
  EXPECT_EQ(on_host()[10], 0xaa) << "nothing is sent before the sync";
  EXPECT_EQ(read(f, kPage - 3, 6), (std::vector<uint8_t>{0xaa, 1, 2, 3, 4, 0xaa}));
  ASSERT_EQ(f.sync(), 0);
  std::vector<uint8_t> want = filled(3 * kPage, 0xaa);
  want[10] = 9;
  std::memcpy(&want[kPage - 2], "\1\2\3\4", 4);
  EXPECT_EQ(on_host(), want);
}

TEST_F(WriteBack, OnlyWrittenBytesGoOutAndAWritePastTheEndGrowsTheFileToIt) {
  {
    WriteBackFile f(open_inner(), 16 * kPage);
    // The file ends at 3 * kPage, so five bytes lie between its end and this write; they must read
    // as zeros, and the size becomes 3 * kPage + 5 + 2.
    write(f, 3 * kPage + 5, {7, 7});
    uint64_t size = 0;
    ASSERT_EQ(f.size(&size), 0);
    EXPECT_EQ(size, 3 * kPage + 7);
    EXPECT_EQ(read(f, 3 * kPage, 7), (std::vector<uint8_t>{0, 0, 0, 0, 0, 7, 7}));
  }  // the rest goes out at the end
  ASSERT_EQ(on_host().size(), 3 * kPage + 7);
  EXPECT_EQ(on_host()[3 * kPage + 4], 0);
  EXPECT_EQ(on_host()[3 * kPage + 6], 7);
}

TEST_F(WriteBack, PastTheLimitWhatIsHeldGoesOut) {
  WriteBackFile f(open_inner(), 2 * kPage);
  write(f, 0, {1});
  write(f, kPage, {2});
  EXPECT_EQ(on_host()[0], 0xaa);
  write(f, 2 * kPage, {3});  // a third page: the first two go out
  EXPECT_EQ(on_host()[0], 1);
  EXPECT_EQ(on_host()[kPage], 2);
  EXPECT_EQ(on_host()[2 * kPage], 0xaa);
  EXPECT_EQ(read(f, 2 * kPage, 1), std::vector<uint8_t>{3});
}

TEST_F(WriteBack, ALargeWriteGoesStraightThroughAfterWhatIsHeld) {
  memory.put("f", {});
  WriteBackFile f(open_inner(), 16 * kPage);
  write(f, 0, {5});
  write(f, 0, filled(WriteBackFile::kDirectBytes, 6));
  EXPECT_EQ(on_host().size(), WriteBackFile::kDirectBytes);
  EXPECT_EQ(on_host()[0], 6) << "the earlier write went out first, not over it";
}

TEST_F(WriteBack, AFailedTransferIsToldBySync) {
  // Declared before f, which reaches it by pointer, so it outlives f.
  FaultPlan faults{.fail_write = 1, .write_errno = ENOSPC};
  WriteBackFile f(std::make_unique<FaultyFile>(open_inner(), &faults), 16 * kPage);
  // This succeeds because the byte is only held; the error can first show in the sync.
  write(f, 0, {1});
  EXPECT_EQ(f.sync(), ENOSPC);
}

}  // namespace
}  // namespace vaultix::test
