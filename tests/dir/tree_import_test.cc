// Host trees into an image: the plan (names, skips, room) and the run, on
// images and host trees kept in memory.
#include "dir/tree_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dir/slots.h"
#include "image/ql_date.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"

namespace vaultix::test {
namespace {

// Runs host files and folders through an import into a small image and checks the plan as well as
// the bytes that end up in the image. The image and the host tree live in one in-memory
// environment. plan_import turns host paths into items, skips and a group count, run_import
// carries that plan out, and end_operation comes before a test reads the image back. The import()
// helper does these steps in order; tests that need a changed host or environment between plan and
// run make the calls themselves. Image then parses a copy of the stored bytes, so results do not
// rest on the state of the open image.
constexpr uint16_t kGb = 512;
constexpr const char* kPath = "x.win";
constexpr int64_t kDate = 1000000000;  // 2001-09-09

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The trailer goes behind the pattern and counts as file data: with its 8 bytes, n = 700 gives a
// host file of 708 bytes.
std::vector<uint8_t> executable(size_t n, uint32_t dataspace) {
  std::vector<uint8_t> data = pattern(n, 3);
  uint8_t trailer[kTrailerBytes];
  make_trailer(trailer, dataspace);
  data.insert(data.end(), trailer, trailer + sizeof trailer);
  return data;
}

// Each test starts from a newly formatted image of 400 groups and a host tree without files of its
// own. Options are set on opts before the import; recursion is on unless a test turns it off.
class TreeImport : public testing::Test {
 protected:
  void SetUp() override {
    format_fresh(memory, kPath, kGb, 400);
    img.env = &memory;
    ASSERT_TRUE(open_rw(img, kPath));
  }
  // Parents are not made: the tests use /h, /one and the like without creating them first.
  void host_dir(const std::string& path, int64_t date = kDate) {
    memory.make_dir(path, 0755);
    memory.set_mtime(path, date);
  }
  void host_file(const std::string& path, std::vector<uint8_t> bytes, int64_t date = kDate) {
    memory.put(path, std::move(bytes));
    memory.set_mtime(path, date);
  }
  // Plans and runs; the plan is kept for the test to look at.
  Status import(const std::vector<std::string>& paths, const std::string& target = "") {
    Status planned = plan_import(img, paths, target, opts, &plan);
    // A refused plan returns here, before the run, and leaves free_before as it was.
    if (!planned.ok()) return planned;
    // Taken between plan and run, so the difference to the count on disk is what this one run took
    // or gave back. A second import in the same test overwrites it.
    free_before = img.header.free_groups;
    Status ran = run_import(img, plan, opts, nullptr);
    // Called before the run's status is looked at, so a failed run ends its operation too.
    end_operation(img);
    return ran;
  }
  // Keeps the plan's order, which lets a test check sorting and content in one comparison.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const ImportItem& it : plan.items) out.push_back(it.full_name);
    return out;
  }
  std::vector<uint8_t> disk() const { return *memory.bytes(kPath); }
  // Works on the stored bytes, so it belongs after end_operation. The summary in the failure text
  // says what the checker found.
  void expect_consistent() const {
    ImageCheck check = check_image_bytes(disk());
    EXPECT_TRUE(check.problems.empty()) << check.summary();
  }

  // Declared before img, which points to it through img.env; members are destroyed in reverse
  // order, so memory outlives img.
  MemoryEnv memory;
  OpenImage img;
  ImportOptions opts{.recursive = true};
  ImportPlan plan;
  // Set only by import(); tests that call plan_import and run_import themselves keep their own
  // count.
  uint32_t free_before = 0;
};

TEST_F(TreeImport, TreeGoesInSortedWithItsBytesDatesAndExecutables) {
  host_dir("/h/src");
  host_file("/h/src/z.txt", bytes_of("last\n"), kDate + 1);
  host_dir("/h/src/sub", kDate + 2);
  host_file("/h/src/sub/prog", executable(700, 0x1234));
  host_file("/h/src/sub/empty", {});
  // A file's 64-byte header shares its first group: 448 + 64 = 512 fills one group, while the 449
  // bytes of b make 513 and need a second.
  host_file("/h/src/a.txt", pattern(kGb - 64));  // exactly one group
  host_file("/h/src/b", pattern(kGb - 63));      // one byte more
  ASSERT_TRUE(import({"/h/src"}).ok());

  // The host files were made in another order. Sorting by full name also puts a folder ahead of
  // its contents, as src_sub before src_sub_empty.
  EXPECT_EQ(names(), (std::vector<std::string>{"src", "src_a.txt", "src_b", "src_sub", "src_sub_empty",
                                               "src_sub_prog", "src_z.txt"}));
  EXPECT_TRUE(plan.skipped.empty());
  Image image(disk());
  EXPECT_EQ(image.content("src_a.txt"), std::string(reinterpret_cast<const char*>(pattern(kGb - 64).data()),
                                                    kGb - 64));
  EXPECT_EQ(image.content("src_z.txt"), "last\n");
  // Stored lengths include the 64-byte header, so an empty file has length 64, not 0.
  EXPECT_EQ(image.find("src_sub_empty")->length, 64u);
  auto prog = image.find("src_sub_prog");
  ASSERT_TRUE(prog);
  EXPECT_EQ(prog->type, kTypeExecutable);
  EXPECT_EQ(prog->dataspace, 0x1234u);
  EXPECT_EQ(prog->length, 64u + 708u) << "the trailer's bytes stay, as wr keeps them";
  EXPECT_EQ(image.find("src_z.txt")->date, ql_date_of_unix(kDate + 1));
  EXPECT_EQ(image.find("src_sub")->date, ql_date_of_unix(kDate + 2));
  EXPECT_EQ(image.find("src_sub_prog")->parent, "src_sub");
  EXPECT_EQ(free_before - image.free_groups(), plan.groups_needed) << "the plan counts what the run takes";
  expect_consistent();
}

TEST_F(TreeImport, GroupNeedCountsTheGrowthOfFolderFiles) {
  // 20 entries: the folder's file runs past its first group twice (8 slots
  // of a 512-byte group, the header area counted), the root's once.
  host_dir("/h/d");
  // Twenty files and the 64-byte header area make 21 slots; at 8 slots a group that is three
  // groups, two more than a new folder starts with. Numbering from 100 keeps the names the same
  // width, so they sort in the order they are made.
  for (int i = 0; i < 20; ++i) host_file("/h/d/f" + std::to_string(100 + i), {});
  // With d these give the root ten entries, 11 slots with the header area, and so a second group.
  for (int i = 0; i < 9; ++i) host_file("/h/r" + std::to_string(i), pattern(10));
  std::vector<std::string> paths{"/h/d"};
  for (int i = 0; i < 9; ++i) paths.push_back("/h/r" + std::to_string(i));
  ASSERT_TRUE(import(paths).ok());
  Image image(disk());
  EXPECT_EQ(free_before - image.free_groups(), plan.groups_needed);
  Geometry geo{kGb, 400, 0, 0};
  // The plan is counted again against bare geometry instead of the open image. The image was empty
  // when the plan was made, so both counts must agree.
  EXPECT_EQ(groups_needed(geo, plan), plan.groups_needed) << "an empty image counts the same";
  expect_consistent();
}

TEST_F(TreeImport, NamesTheImageCannotHoldAreSkippedAndTheRestGoesIn) {
  host_dir("/h/a");
  // The folder's name counts too: "a_" and 40 letters make 42 characters, over the limit of 36.
  host_file("/h/a/" + std::string(40, 'n'), bytes_of("long"));
  host_dir("/h/a/b");
  // Host folders become name prefixes joined by '_', so b_c in a and c in a/b would both be called
  // a_b_c. As the folder a_b is in the same import, the file would land there instead of in a.
  host_file("/h/a/b_c", bytes_of("elsewhere"));  // a_b_c is filed in a_b
  host_file("/h/a/ok", bytes_of("fine"));
  host_file("/h/a/b/inner", bytes_of("in"));
  ASSERT_TRUE(import({"/h/a"}).ok());

  ASSERT_EQ(plan.skipped.size(), 2u);
  EXPECT_EQ(plan.skipped[0].host_path, "/h/a/b_c") << "skips come in the order of the names";
  EXPECT_EQ(plan.skipped[0].reason, "the name a_b_c would be filed in a_b");
  EXPECT_EQ(plan.skipped[1].host_path, "/h/a/" + std::string(40, 'n'));
  EXPECT_NE(plan.skipped[1].reason.find("over 36"), std::string::npos) << plan.skipped[1].reason;
  Image image(disk());
  EXPECT_EQ(image.content("a_ok"), "fine");
  EXPECT_EQ(image.content("a_b_inner"), "in");
  EXPECT_FALSE(image.find("a_b_c"));
  expect_consistent();
}

// A skipped folder is reported once, and the file inside it is not listed. A path that does not
// exist is a skip as well, with the system's error text as reason, and the plan still succeeds.
TEST_F(TreeImport, WithoutRecursionAFolderIsSkipped) {
  opts.recursive = false;
  host_dir("/h/d");
  host_file("/h/d/f", bytes_of("x"));
  host_file("/h/g", bytes_of("y"));
  ASSERT_TRUE(import({"/h/d", "/h/g", "/h/missing"}).ok());
  EXPECT_EQ(names(), std::vector<std::string>{"g"});
  ASSERT_EQ(plan.skipped.size(), 2u);
  EXPECT_EQ(plan.skipped[0].host_path, "/h/d");
  EXPECT_EQ(plan.skipped[1].host_path, "/h/missing");
  EXPECT_EQ(plan.skipped[1].reason, "No such file or directory");
}

// Without ql_dots a dot stays in the name, as src_a.txt shows in the tree test.
TEST_F(TreeImport, DotsBecomeUnderscoresOnlyWhenAsked) {
  host_file("/h/a.b", bytes_of("x"));
  opts.ql_dots = true;
  ASSERT_TRUE(import({"/h/a.b"}).ok());
  EXPECT_EQ(names(), std::vector<std::string>{"a_b"});
}

// The trailer bytes are stored with or without this option; it decides whether they are also
// turned into type and dataspace. Here 100 + 8 data bytes and the 64-byte header give 172.
TEST_F(TreeImport, NoTrailerKeepsAnExecutableAsPlainBytes) {
  host_file("/h/prog", executable(100, 0x800));
  opts.keep_trailer_bytes = true;
  ASSERT_TRUE(import({"/h/prog"}).ok());
  auto prog = Image(disk()).find("prog");
  ASSERT_TRUE(prog);
  EXPECT_EQ(prog->type, 0);
  EXPECT_EQ(prog->dataspace, 0u);
  EXPECT_EQ(prog->length, 64u + 108u);
  expect_consistent();
}

TEST_F(TreeImport, DatesAreClampedToTheLatestAndToTheQlRange) {
  // Later than latest_date, so it is stored as kDate.
  host_file("/h/new", bytes_of("n"), kDate + 500);
  // Lies 100 seconds before the first date the image can hold and becomes QL date 0 instead of
  // wrapping round.
  host_file("/h/old", bytes_of("o"), kFirstQlUnixDate - 100);
  host_file("/h/same", bytes_of("s"), kDate - 5);
  opts.latest_date = kDate;
  ASSERT_TRUE(import({"/h/new", "/h/old", "/h/same"}).ok());
  Image image(disk());
  EXPECT_EQ(image.find("new")->date, ql_date_of_unix(kDate));
  EXPECT_EQ(image.find("old")->date, 0u);
  EXPECT_EQ(image.find("same")->date, ql_date_of_unix(kDate - 5));
}

// One setting for files already in the image, with the date of the second host file and whether
// that file should win.
struct ExistingCase {
  const char* name;
  ImportOptions::Existing existing;
  int64_t host_date;  // the image's file is dated kDate
  bool replaced;
};

class ExistingFiles : public TreeImport, public testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingFiles, AreReplacedKeptOrReplacedWhenOlder) {
  const ExistingCase& c = GetParam();
  // 3000 bytes and the header make 3064, which takes six groups of 512; the replacement below
  // needs one. The two contents differ, so the test can tell which file is there.
  host_file("/first/f", pattern(3000, 1), kDate);
  ASSERT_TRUE(import({"/first/f"}).ok());
  opts.existing = c.existing;
  host_file("/second/f", bytes_of("new"), c.host_date);
  ASSERT_TRUE(import({"/second/f"}).ok());
  Image image(disk());
  EXPECT_EQ(image.content("f") == "new", c.replaced);
  EXPECT_EQ(plan.items.size(), c.replaced ? 1u : 0u);
  EXPECT_TRUE(plan.skipped.empty()) << "a file left alone is no skip";
  // Six groups freed and one taken leave five more free, so the difference is -5; a kept file
  // gives 0. The signed type is needed because the count may go up.
  EXPECT_EQ(int64_t{free_before} - image.free_groups(), -int64_t{5} * c.replaced + 0)
      << "a replacement gives back what the old file held beyond the new one's group";
  expect_consistent();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ExistingFiles,
    testing::Values(ExistingCase{"Replace", ImportOptions::Existing::kReplace, kDate - 10, true},
                    ExistingCase{"Keep", ImportOptions::Existing::kKeep, kDate + 10, false},
                    ExistingCase{"IfNewerAndNewer", ImportOptions::Existing::kIfNewer, kDate + 10, true},
                    ExistingCase{"IfNewerAndOlder", ImportOptions::Existing::kIfNewer, kDate - 10, false}),
    [](const testing::TestParamInfo<ExistingCase>& c) { return std::string(c.param.name); });

// The second import brings both a folder d and a file d. The folder joins the one already in the
// image and adds d_y beside d_x, while the file is skipped, since replacing would cost the
// folder's contents.
TEST_F(TreeImport, FoldersMergeAndAFileCannotTakeAFoldersName) {
  host_dir("/one/d");
  host_file("/one/d/x", bytes_of("x"));
  ASSERT_TRUE(import({"/one/d"}).ok());
  host_dir("/two/d");
  host_file("/two/d/y", bytes_of("y"));
  host_dir("/three");
  host_file("/three/d", bytes_of("file over folder"));
  ASSERT_TRUE(import({"/two/d", "/three/d"}).ok());
  ASSERT_EQ(plan.skipped.size(), 1u);
  EXPECT_EQ(plan.skipped[0].host_path, "/three/d");
  Image image(disk());
  EXPECT_EQ(image.content("d_x"), "x");
  EXPECT_EQ(image.content("d_y"), "y");
  EXPECT_EQ(free_before - image.free_groups(), plan.groups_needed);
  expect_consistent();
}

// The target is checked while planning, so there is nothing to run. The status names the missing
// folder, not the host file.
TEST_F(TreeImport, AMissingTargetFolderIsNotFound) {
  host_file("/h/f", bytes_of("x"));
  Status s = plan_import(img, {"/h/f"}, "nowhere", opts, &plan);
  EXPECT_EQ(s.code, StatusCode::kNotFound);
  EXPECT_EQ(s.detail, "nowhere");
}

// A host file is read by position, in one transfer up to the copy's chunk
// (its trailer seen in the bytes read): the failing read is the one with
// its data, small or not.
struct HostReadFault {
  const char* name;
  size_t bytes;
};

class TreeImportReadFault : public TreeImport, public testing::WithParamInterface<HostReadFault> {};

INSTANTIATE_TEST_SUITE_P(Sizes, TreeImportReadFault,
                         testing::Values(HostReadFault{"Small", 5000}, HostReadFault{"Larger", 70000}),
                         [](const testing::TestParamInfo<HostReadFault>& p) { return std::string(p.param.name); });

// The run goes in plan order: a is complete, b fails on its first read, c is never reached. Groups
// taken for b must be back in the free count and its name absent from the folder.
TEST_P(TreeImportReadFault, AHostReadErrorStopsTheRunWithoutAHalfMadeFile) {
  host_file("/h/a", bytes_of("before"));
  host_file("/h/b", pattern(GetParam().bytes));
  host_file("/h/c", bytes_of("after"));
  ASSERT_TRUE(plan_import(img, {"/h/a", "/h/b", "/h/c"}, "", opts, &plan).ok());
  FaultPlan faults{.fail_read = 1};
  // Faults apply to /h/b alone; a, c and the image file are read as usual.
  FaultyEnv faulty(&memory, "/h/b", &faults);
  img.env = &faulty;
  // Noted after the plan and before the run. The 6 bytes of a and its header fit one group, hence
  // free - 1 below.
  uint16_t free = img.header.free_groups;
  Status ran = run_import(img, plan, opts, nullptr);
  end_operation(img);
  EXPECT_EQ(ran.code, StatusCode::kHostIo);
  EXPECT_EQ(ran.detail, "/h/b");
  EXPECT_EQ(ran.host_errno, EIO);
  EXPECT_TRUE(img.status.ok()) << "the image itself is sound";
  Image image(disk());
  EXPECT_EQ(image.content("a"), "before");
  EXPECT_FALSE(image.find("b"));
  EXPECT_FALSE(image.find("c"));
  EXPECT_EQ(image.free_groups(), free - 1) << "only a's group is taken";
  expect_consistent();
}

// A small file is read whole at the size the plan found; one that has
// changed since goes in as it is when the run reaches it.
TEST_F(TreeImport, AFileChangedSinceThePlanGoesInAsItIsNow) {
  struct Change {
    const char* path;
    size_t planned, now;
  };
  const Change changes[] = {{"/h/grew", 100, 300},
                            {"/h/shrank", 300, 10},
                            {"/h/emptied", 50, 0},
                            {"/h/grew_past_a_whole_read", 100, 70000},
                            {"/h/unchanged", 200, 200}};
  std::vector<std::string> paths;
  for (const Change& c : changes) {
    host_file(c.path, pattern(c.planned, 1));
    paths.push_back(c.path);
  }
  ASSERT_TRUE(plan_import(img, paths, "", opts, &plan).ok());
  // Rewritten between plan and run with another pattern, so even the file of unchanged size would
  // show stale bytes.
  for (const Change& c : changes) host_file(c.path, pattern(c.now, 2));
  ASSERT_TRUE(run_import(img, plan, opts, nullptr).ok());
  end_operation(img);
  Image image(disk());
  for (const Change& c : changes) {
    std::vector<uint8_t> want = pattern(c.now, 2);
    // Skipping three characters drops "/h/" and leaves the name in the image.
    EXPECT_EQ(image.content(std::string(c.path + 3)), std::string(want.begin(), want.end())) << c.path;
  }
  expect_consistent();
}

// Refuses to open one path, as a host file without read permission.
class Unopenable : public EnvWrapper {
 public:
  Unopenable(Env* target, std::string path) : EnvWrapper(target), path_(std::move(path)) {}
  int open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode) override {
    // The Env interface returns an errno value, so EACCES stands for a refused open; other paths
    // go on to the wrapped environment.
    return path == path_ ? EACCES : EnvWrapper::open(path, flags, file, mode);
  }

 private:
  std::string path_;
};

// Unlike a read error, a failed open does not stop the run: the status stays ok and the file is
// reported only through the observer.
TEST_F(TreeImport, AHostFileThatCannotBeOpenedIsLeftOutAndTheRestGoesIn) {
  host_file("/h/a", bytes_of("a"));
  host_file("/h/b", bytes_of("b"));
  host_file("/h/c", bytes_of("c"));
  ASSERT_TRUE(plan_import(img, {"/h/a", "/h/b", "/h/c"}, "", opts, &plan).ok());
  Unopenable env(&memory, "/h/b");
  img.env = &env;
  // Records both outcomes apart, so the test sees that b was not also reported as done.
  struct Told : ImportObserver {
    std::vector<std::string> made, left_out;
    void done(const ImportItem& it) override { made.push_back(it.full_name); }
    void not_opened(const ImportItem& it, int err) override {
      left_out.push_back(it.host_path + ": " + std::strerror(err));
    }
  } told;
  EXPECT_TRUE(run_import(img, plan, opts, &told).ok());
  end_operation(img);
  EXPECT_EQ(told.made, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(told.left_out, std::vector<std::string>{"/h/b: Permission denied"});
  Image image(disk());
  EXPECT_FALSE(image.find("b"));
  EXPECT_EQ(image.content("c"), "c");
  expect_consistent();
}

}  // namespace
}  // namespace vaultix::test
