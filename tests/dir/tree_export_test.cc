// Image trees out to a host kept in memory: the names the mount would show,
// bytes with trailers, dates, what -n and -u leave, and a host failure that
// leaves no half-made file.
#include "dir/tree_export.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dir/slots.h"
#include "image/memory_env.h"
#include "support/image_builder.h"

namespace vaultix::test {
namespace {

constexpr const char* kPath = "x.win";
constexpr int64_t kBuiltUnixDate = 981173106;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The expected host form of an executable: the data, then the trailer that carries its dataspace.
// "code" becomes 4 + 8 = 12 bytes.
std::vector<uint8_t> with_trailer(const std::string& data, uint32_t dataspace) {
  std::vector<uint8_t> out = bytes_of(data);
  uint8_t trailer[kTrailerBytes];
  make_trailer(trailer, dataspace);
  out.insert(out.end(), trailer, trailer + sizeof trailer);
  return out;
}

// One MemoryEnv holds both the image file and the host folder "out". The export writes through
// img.env, so a test that needs a failing or limited host swaps that pointer after the image is
// open.
class TreeExport : public testing::Test {
 protected:
  void SetUp() override {
    ImageBuilder b(512, 200);
    b.dir("", "games");
    b.file("games", "games_x_bas", "10 PRINT");
    b.file("games", "games_run", "code", kTypeExecutable, 4096);
    // The count of 12 (4 of data, 8 of trailer) is passed because the trailer holds zero bytes,
    // which would end a C string early. The string copies the bytes before the temporary vector
    // goes away.
    std::string ends_in_trailer(reinterpret_cast<const char*>(with_trailer("prog", 99).data()), 12);
    b.file("games", "games_own", ends_in_trailer, kTypeExecutable, 4096);
    b.file("", "a/b%2F", "slash");  // '/' and a '%' that would read as an escape
    b.file("", "empty", "");
    b.save(memory, kPath);
    img.env = &memory;
    ASSERT_TRUE(open_rw(img, kPath));
    memory.make_dir("out", 0755);
  }
  // A path that is not found fails the test here; the default Status only avoids dereferencing an
  // empty entry.
  Status copy(const std::string& from, const std::string& to) {
    auto entry = find_host_path(img, from);
    EXPECT_TRUE(entry) << from;
    return entry ? export_tree(img, *entry, to, opts, nullptr) : Status{};
  }
  // A missing file reads as empty too, so a test that expects an empty file also has to check that
  // it exists, by stat or by listing the folder.
  std::vector<uint8_t> host(const std::string& path) {
    const auto* b = memory.bytes(path);
    return b ? *b : std::vector<uint8_t>{};
  }

  MemoryEnv memory;
  OpenImage img;
  ExportOptions opts{.recursive = true};
};

TEST_F(TreeExport, TheTreeShowsUnderTheMountsNamesWithTrailersAndDates) {
  ASSERT_TRUE(copy("/", "out").ok());
  std::vector<std::string> names;
  ASSERT_EQ(memory.list_dir("out", &names), 0);
  // The slash becomes %2F, and the percent sign that would read as an escape becomes %25, so
  // a/b%2F shows as a%2Fb%252F and can be mapped back.
  EXPECT_EQ(names, (std::vector<std::string>{"a%2Fb%252F", "empty", "games"}));
  ASSERT_EQ(memory.list_dir("out/games", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"own", "run", "x_bas"})) << "a_b inside a: b";
  EXPECT_EQ(host("out/games/x_bas"), bytes_of("10 PRINT"));
  EXPECT_EQ(host("out/games/run"), with_trailer("code", 4096)) << "the dataspace rides in a trailer";
  // The stored bytes already end in a trailer, so its dataspace 99 stays and the entry's own 4096
  // is not added after it.
  EXPECT_EQ(host("out/games/own"), with_trailer("prog", 99)) << "no second trailer";
  EXPECT_EQ(host("out/empty"), std::vector<uint8_t>{});
  PathStat st;
  ASSERT_EQ(memory.stat("out/games/x_bas", &st), 0);
  EXPECT_EQ(st.mtime, kBuiltUnixDate);
  // The length in a slot counts the 64 byte header area as well as the 8 bytes of data.
  EXPECT_EQ(find_host_path(img, "/games/x_bas")->length, 64u + 8) << "the mount's names resolve back";
  EXPECT_FALSE(find_host_path(img, "/games/nothing"));
}

TEST_F(TreeExport, WithoutTrailersAnExecutableIsItsBytesAsStored) {
  opts.trailers = false;
  ASSERT_TRUE(copy("/games/run", "out/run").ok());
  EXPECT_EQ(host("out/run"), bytes_of("code"));
}

TEST_F(TreeExport, ExistingFilesAreKeptWithNAndWithUWhenNotOlder) {
  struct Case {
    ExistingFiles existing;
    int64_t host_date;
    bool replaced;
  };
  // kReplace overwrites even a newer host file. With kIfNewer an equal date keeps the host file,
  // and one second older is enough to replace it.
  for (Case c : {Case{ExistingFiles::kReplace, kBuiltUnixDate + 9, true}, Case{ExistingFiles::kKeep, 0, false},
                 Case{ExistingFiles::kIfNewer, kBuiltUnixDate, false},
                 Case{ExistingFiles::kIfNewer, kBuiltUnixDate - 1, true}}) {
    // The host file is put back each round, since an earlier case may have replaced it.
    memory.put("out/x_bas", bytes_of("host"));
    memory.set_mtime("out/x_bas", c.host_date);
    opts.existing = c.existing;
    ASSERT_TRUE(copy("/games/x_bas", "out/x_bas").ok());
    EXPECT_EQ(host("out/x_bas"), bytes_of(c.replaced ? "10 PRINT" : "host")) << c.host_date;
  }
}

TEST_F(TreeExport, AFolderThereAlreadyIsMergedAndItsFilesAreStillJudged) {
  memory.make_dir("out/all", 0755);
  memory.make_dir("out/all/games", 0755);
  memory.put("out/all/games/x_bas", bytes_of("host"));
  opts.existing = ExistingFiles::kKeep;
  ASSERT_TRUE(copy("/", "out/all").ok());
  EXPECT_EQ(host("out/all/games/x_bas"), bytes_of("host")) << "kept with -n inside a merged folder";
  EXPECT_EQ(host("out/all/games/run"), with_trailer("code", 4096));
  EXPECT_EQ(host("out/all/empty"), std::vector<uint8_t>{});
  PathStat st;
  EXPECT_EQ(memory.stat("out/all/empty", &st), 0);
}

TEST_F(TreeExport, WithoutRecursionAFolderIsSkippedWithItsReason) {
  struct Told : ExportObserver {
    void skipped(const ExportItem& item, const std::string& why) override { said = item.host_path + ": " + why; }
    std::string said;
  } told;
  opts.recursive = false;
  auto games = find_host_path(img, "/games");
  ASSERT_TRUE(export_tree(img, *games, "out/games", opts, &told).ok());
  EXPECT_EQ(told.said, "out/games: is a folder (not copied without -r)");
  PathStat st;
  // The skipped folder must not be left behind as an empty one either.
  EXPECT_EQ(memory.stat("out/games", &st), ENOENT);
}

TEST_F(TreeExport, DryRunTellsEveryFileAndWritesNothing) {
  struct Counted : ExportObserver {
    void done(const ExportItem& item) override { bytes += item.bytes; }
    uint64_t bytes = 0;
  } counted;
  opts.dry_run = true;
  ASSERT_TRUE(export_tree(img, img.root_dir, "out/all", opts, &counted).ok());
  // In order: x_bas 8, run 4 + 8, own 12 with the trailer it already stores, and the slash file 5.
  // The empty file adds nothing.
  EXPECT_EQ(counted.bytes, 8u + 12 + 12 + 5) << "trailers counted";
  PathStat st;
  EXPECT_EQ(memory.stat("out/all", &st), ENOENT);
}

TEST_F(TreeExport, AHostWriteFailureLeavesTheOldFileOrNoneAndNoHalfOne) {
  memory.put("out/run", bytes_of("old"));
  FaultPlan plan{.fail_write = 1, .write_errno = ENOSPC};
  // The fault is tied to the temporary name, because an existing target is written beside and
  // renamed over once whole. That is why the old bytes survive, while the error still names the
  // target.
  FaultyEnv faulty(&memory, "out/.run.vaultix-copy", &plan);
  img.env = &faulty;
  Status s = copy("/games/run", "out/run");
  EXPECT_EQ(s.code, StatusCode::kHostIo);
  EXPECT_EQ(s.host_errno, ENOSPC);
  EXPECT_EQ(s.detail, "out/run");
  EXPECT_EQ(host("out/run"), bytes_of("old"));
  std::vector<std::string> names;
  ASSERT_EQ(memory.list_dir("out", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"run"}) << "the temporary file is gone";

  FaultPlan fresh{.fail_write = 1, .write_errno = ENOSPC};
  // With no old file to protect, the target is written under its own name, so the fault is tied to
  // that name and the export has to remove what it began.
  FaultyEnv faulty_new(&memory, "out/new", &fresh);
  img.env = &faulty_new;
  EXPECT_EQ(copy("/games/run", "out/new").code, StatusCode::kHostIo);
  ASSERT_EQ(memory.list_dir("out", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"run"}) << "a new file not made whole is not left";
}

// Many paths looked up through one finder are what each looked up alone
// is, names the mount tells apart and paths through a file included.
TEST_F(TreeExport, AFinderOfManyPathsAnswersAsEachLookupAlone) {
  ImageBuilder b(512, 200);
  b.dir("", "games");
  b.file("games", "games_x_bas", "first");
  b.file("games", "games_x_bas", "second: the same name again");
  b.file("games", "games_x%bas", "a name with an escape");
  b.dir("games", "games_deep");
  b.file("games_deep", "games_deep_end", "nested");
  b.file("", "a/b%2F", "slash");
  b.save(memory, kPath);
  close_image(img);
  ASSERT_TRUE(open_rw(img, kPath));
  // These cover the root written two ways, doubled and trailing slashes, a missing name and a path
  // through a file. One path comes twice, so a repeated lookup is compared as well.
  std::vector<std::string> paths = {"", "/", "/games", "/games/deep/end", "/games/nothing", "/a%2Fb%252F",
                                    "/games/x_bas/under_a_file", "//games//deep/", "/games/deep/end"};
  for (const auto& [name, child] : host_children(img, *find_host_path(img, "/games")))
    paths.push_back("/games/" + name);
  ASSERT_EQ(paths.size(), 9u + 4) << "the second x_bas shows under a name of its own";
  // One finder serves the whole list, so anything it remembers from one path could spoil a later
  // answer.
  HostPathFinder finder(img);
  for (const std::string& path : paths) {
    std::optional<DirEntry> alone = find_host_path(img, path);
    std::optional<DirEntry> found = finder.find(path);
    // This has to stop the test on a mismatch, since found is dereferenced below whenever alone
    // has a value.
    ASSERT_EQ(found.has_value(), alone.has_value()) << path;
    if (alone) {
      EXPECT_EQ(std::memcmp(&*found, &*alone, sizeof *alone), 0) << path;
    }
  }
  // The loop would also pass if both lookups found nothing, so one hit and one miss are pinned
  // here.
  EXPECT_TRUE(finder.find("/games/deep/end"));
  EXPECT_FALSE(finder.find("/games/nothing"));
}

// A host that cannot set a date through an open file has it set by path.
class NoDateThroughTheFile : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  int open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode) override {
    int err = EnvWrapper::open(path, flags, file, mode);
    // The file is wrapped only after a successful open. The wrapper takes it over and changes
    // nothing but set_mtime.
    if (err == 0) *file = std::make_unique<Refusing>(std::move(*file));
    return err;
  }

 private:
  struct Refusing : FileWrapper {
    using FileWrapper::FileWrapper;
    int set_mtime(int64_t) override { return ENOTSUP; }
  };
};

TEST_F(TreeExport, DatesAreSetByPathWhereTheOpenFileCannotTakeThem) {
  NoDateThroughTheFile env(&memory);
  img.env = &env;
  // An existing out/run sends that copy through the temporary file, while the files in out/games
  // are new, so the date by path is checked for both ways of writing.
  memory.put("out/run", bytes_of("old"));
  ASSERT_TRUE(copy("/games", "out/games").ok());
  ASSERT_TRUE(copy("/games/run", "out/run").ok());  // written beside and renamed over
  for (const char* path : {"out/games/x_bas", "out/games/run", "out/run"}) {
    PathStat st;
    ASSERT_EQ(memory.stat(path, &st), 0) << path;
    EXPECT_EQ(st.mtime, kBuiltUnixDate) << path;
  }
}

}  // namespace
}  // namespace vaultix::test
