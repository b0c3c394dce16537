// Faults as values: a library operation whose transfer fails, or that runs
// out of groups, comes back with the fault in img.status and its result
// saying so. From the fault on nothing reaches the image: the bytes stay
// as the failure left them, and the record works again once cleared.
#include "image/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "dir/entries.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/open_image.h"
#include "support/failing_io.h"
#include "support/group_printer.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

constexpr uint16_t kGb = 512;

// Root: f (chain 7 -> 4 -> 10, 1436 bytes) and d (directory, group 12,
// one slot). The rest is free.
std::vector<uint8_t> small_tree() {
  ImageBuilder b(kGb, 64);
  b.put_chain({7, 4, 10}, pattern(1436, 11));
  b.put_chain({12}, dir_file({{.name = "d_e"}}));
  b.set_root({2}, dir_file({{.name = "f", .length = 1436, .first_group = 7},
                            {.name = "d", .length = 128, .type = kDir, .first_group = 12}}));
  return b.build();
}

struct Operation {
  const char* name;
  std::function<bool(OpenImage&)> run;  // the library's own result
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

DirEntry root_slot(OpenImage& img, const std::string& name) {
  DirEntry root = img.root_dir;
  auto hit = find_entry(img, name, 0, root, kFindRecurse);
  return hit ? hit->entry : DirEntry{};
}

const Operation kOperations[] = {
    {"WriteChainGrowingTheFile",
     [](OpenImage& img) {
       DirEntry f = root_slot(img, "f");
       std::vector<uint8_t> data = pattern(3000, 5);
       f.length = 3000;
       return write_chain(img, f, data);
     }},
    {"CreateFile",
     [](OpenImage& img) {
       File stream = stream_of(pattern(2000, 3));
       DirEntry root = img.root_dir;
       return create_entry(img, "new", root, stream.get(), 0);
     }},
    {"CreateDirectory",
     [](OpenImage& img) {
       DirEntry root = img.root_dir;
       return create_entry(img, "sub", root, nullptr, 0);
     }},
    {"RemoveFile",
     [](OpenImage& img) {
       DirEntry f = root_slot(img, "f");
       DirEntry root = img.root_dir;
       return remove_entry(img, f, root);
     }},
};

class FaultAsValue : public testing::TestWithParam<Operation> {
 protected:
  void SetUp() override { write_file(path(), small_tree()); }
  std::string path() const { return dir.file("x.win"); }

  // Runs the operation through `io` on a fresh copy of the image; returns
  // the operation's result.
  bool run(OpenImage& img, FailingIo& io) {
    write_file(path(), small_tree());
    EXPECT_TRUE(open_rw(img, path()));
    with_faults(img, io);
    return GetParam().run(img);
  }

  // After a fault nothing more reaches the host: later operations return
  // at once, reads give zeros, and the image keeps its bytes.
  void expect_inert(OpenImage& img, FailingIo& io) {
    std::vector<uint8_t> at_fault = read_file(path());
    EXPECT_FALSE(write_header(img));
    EXPECT_EQ(allocate_group(img, kNoGroup), kNoGroup);
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_FALSE(read_image(img, 0, buf, sizeof buf));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(4, 0));
    end_operation(img);
    EXPECT_EQ(io.late_transfers, 0) << "a transfer reached the host after the fault";
    EXPECT_EQ(read_file(path()), at_fault);
    expect_groups_lost_at_most(at_fault);

    // The record is usable again once its owner has dealt with the fault.
    clear_fault(img);
    without_faults(img);
    ASSERT_TRUE(load_header(img));
    EXPECT_TRUE(write_header(img));
  }

  static void expect_groups_lost_at_most(const std::vector<uint8_t>& bytes) {
    ImageCheck check = check_image_bytes(bytes);
    EXPECT_EQ(check.shared_groups, 0u) << check.summary();
    EXPECT_TRUE(check.only_lost_groups()) << check.summary();
  }

  TempDir dir;
};

TEST_P(FaultAsValue, EveryFailedWriteComesBackAsAHostFault) {
  int writes;
  {
    OpenImage img;
    FailingIo count(0, 0, false);
    ASSERT_TRUE(run(img, count));
    writes = count.writes;
  }
  ASSERT_GT(writes, 0);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
    OpenImage img;
    FailingIo io(n, EIO, n % 2 == 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run(img, io));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library says nothing";
    EXPECT_EQ(img.status.code, StatusCode::kHostIo);
    EXPECT_EQ(img.status.host_errno, EIO);
    EXPECT_EQ(img.status.path, path());
    expect_inert(img, io);
  }
}

TEST_P(FaultAsValue, EveryFailedReadComesBackAsAHostFault) {
  int reads;
  {
    OpenImage img;
    FailingIo count(0, 0, false);
    ASSERT_TRUE(run(img, count));
    reads = count.reads;
  }
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads));
    OpenImage img;
    FailingIo io = FailingIo::failing_read(n, n % 2 == 0 ? EIO : 0);
    EXPECT_FALSE(run(img, io));
    EXPECT_EQ(img.status.code, StatusCode::kHostIo);
    EXPECT_EQ(img.status.host_errno, EIO) << "a read that stops short inside the file fails like an error";
    expect_inert(img, io);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultAsValue, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<Operation>& i) { return i.param.name; });

TEST(DiskFullAsValue, AllocationGivesBackWhatItTookAndComesBackWithZero) {
  TempDir dir;
  format_fresh(dir.file("x.win"), kGb, 16);
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  std::vector<uint8_t> before = read_file(dir.file("x.win"));
  uint16_t free = img.header.free_groups;
  ASSERT_GT(free, 0);
  GroupNo prev = kNoGroup;
  for (uint16_t i = 0; i < free; ++i) ASSERT_NE(prev = allocate_group(img, prev), kNoGroup);
  CountingIo io;
  with_faults(img, io);
  EXPECT_EQ(allocate_group(img, prev), kNoGroup);
  EXPECT_EQ(img.status.code, StatusCode::kDiskFull);
  EXPECT_EQ(img.header.free_groups, free) << "every group taken went back";
  EXPECT_EQ(io.header_writes, 1) << "the header, written once";
  EXPECT_FALSE(write_header(img));
  EXPECT_EQ(io.writes, 2) << "the map words and the header; nothing after the fault";
  std::vector<uint8_t> after = read_file(dir.file("x.win"));
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == 30 || i == 31) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i << " (only the access count moves)";
  }
}

}  // namespace
}  // namespace vaultix::test
