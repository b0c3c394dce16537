// A creation stopped before any one of its writes (the file as a program
// killed there left it) loses groups at worst: the free chain still matches
// the header, no group is in two chains, and the next command may change
// the image. Cases cover a reused slot and directories that grow, within
// their last group and into a new one, at the root and below it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "dir/entries.h"
#include "dir/walk.h"
#include "image/integrity.h"
#include "support/image_builder.h"
#include "support/image_check.h"

namespace vaultix::test {
namespace {

constexpr const char* kPath = "x.win";

struct StopCase {
  const char* what;
  ImageBuilder (*image)();
  const char* parent;  // full name, "" for the root
  bool directory;      // mkdir rather than a file
};

// ctest names a case by what it is.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }


ImageBuilder with_files(const std::string& parent, int count) {
  ImageBuilder b(512, 128);
  if (!parent.empty()) b.dir("", parent);
  for (int i = 0; i < count; ++i) {
    std::string name = (parent.empty() ? "" : parent + "_") + "f" + std::to_string(i);
    b.file(parent, name, std::string(100, 'a'));
  }
  return b;
}

// A group of 512 bytes holds the header area and 7 slots.
const StopCase kCases[] = {
    {"ReusedSlot", [] { return with_files("", 3).blank(""); }, "", false},
    {"RootGrowsInItsGroup", [] { return with_files("", 3); }, "", false},
    {"RootGrowsIntoANewGroup", [] { return with_files("", 7); }, "", false},
    {"DirectoryGrowsInItsGroup", [] { return with_files("d", 3); }, "d", false},
    {"DirectoryGrowsIntoANewGroup", [] { return with_files("d", 7); }, "d", false},
    {"MkdirInAGrowingRoot", [] { return with_files("", 3); }, "", true},
};

class StopAnywhere : public testing::TestWithParam<StopCase> {
 protected:
  // Runs the creation on the built image with `plan` between it and the
  // file; returns the bytes it leaves.
  std::vector<uint8_t> create_with(FaultPlan& plan) {
    ImageBuilder b = GetParam().image();
    b.save(memory, kPath);
    OpenImage img;
    img.env = &memory;
    EXPECT_TRUE(open_rw(img, kPath));
    with_faults(img, plan);
    DirEntry parent = img.root_dir;
    if (*GetParam().parent != '\0') {
      DirEntry root = img.root_dir;
      auto hit = find_entry(img, GetParam().parent, kTypeDirectory, root, kFindRecurse);
      EXPECT_TRUE(hit.has_value());
      if (hit) parent = hit->entry;
    }
    File stream = GetParam().directory ? nullptr : stream_of(pattern(1500));
    std::string name = (*GetParam().parent != '\0' ? std::string(GetParam().parent) + "_" : "") + "new";
    create_entry(img, name, parent, stream.get(), 0);
    end_operation(img);
    return *memory.bytes(kPath);
  }
  MemoryEnv memory;
};

TEST_P(StopAnywhere, LeavesLostGroupsAtWorst) {
  CountingIo counted;
  std::vector<uint8_t> whole = create_with(counted);
  ASSERT_TRUE(check_image_bytes(whole).problems.empty()) << check_image_bytes(whole).summary();
  ASSERT_GT(counted.writes, 2);
  for (int stop = 1; stop <= counted.writes; ++stop) {
    SCOPED_TRACE("stopped before write " + std::to_string(stop) + " of " + std::to_string(counted.writes));
    FaultPlan plan;
    plan.stop_before_write = stop;
    std::vector<uint8_t> left = create_with(plan);
    ImageCheck check = check_image_bytes(left);
    EXPECT_EQ(check.shared_groups, 0u) << check.summary();
    for (const std::string& p : check.problems) EXPECT_NE(p.find("groups in no chain"), std::string::npos) << p;

    memory.put(kPath, left);
    OpenImage next;
    next.env = &memory;
    ASSERT_TRUE(open_rw(next, kPath));
    EXPECT_EQ(damage_reason(next), nullptr) << damage_reason(next);
  }
}

INSTANTIATE_TEST_SUITE_P(Creations, StopAnywhere, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StopCase>& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace vaultix::test
