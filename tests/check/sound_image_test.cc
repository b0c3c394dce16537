// Sound images check clean, exit 0, and are neither written nor touched:
// fresh ones, one at every group size, and the images of a long mixed
// session that copies in and out, removes and clones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "check/check_fixture.h"
#include "support/image_builder.h"
#include "support/numbered.h"
#include "support/posix_only.h"

namespace vaultix::test::check {
namespace {

namespace fs = std::filesystem;

TEST(SoundImage, FreshImagesOfTheBinaryCheckClean) {
  TempDir dir;
  for (int megabytes : {1, 33}) {
    std::string name = "fresh" + std::to_string(megabytes) + ".win";
    core::format_with_binary(dir.file(name), megabytes);
    SCOPED_TRACE(name);
    expect_clean_check(dir.path(), name);
  }
}

TEST(SoundImage, EveryGroupSizeChecksClean) {
  TempDir dir;
  // 127 is the highest count that can stand here, since the group size is a uint16_t: 512 * 127 =
  // 65024 fits, but 512 * 128 = 65536 would wrap to 0.
  for (uint16_t sectors : std::initializer_list<uint16_t>{1, 2, 4, 8, 16, 64, 127}) {
    ImageBuilder t(static_cast<uint16_t>(512 * sectors), 300);
    // d_e_f needs more than one group at each of these sizes, 137 at 512 bytes and still 2 at
    // 65024, so there is a chain to follow every time; a goes from 6 groups down to 1 once a group
    // holds 4096 bytes.
    t.scattered()
        .file("", "a", std::string(3000, 'a'))
        .dir("", "d")
        .file("d", "d_b", "b")
        .blank("d")
        .dir("d", "d_e")
        .file("d_e", "d_e_f", std::string(70000, 'f'))
        .file("", "empty", "");
    std::string name = numbered("g", sectors) + ".win";
    write_file(dir.file(name), t.build());
    SCOPED_TRACE(name);
    expect_clean_check(dir.path(), name);
    uint32_t used = t.header_groups();
    // The expected use is summed from where the builder placed each entry, so it follows the group
    // size. "" is the root; an entry added to the tree but not to this list would make the sum too
    // low.
    for (const char* e : {"", "a", "d", "d_b", "d_e", "d_e_f", "empty"})
      used += static_cast<uint32_t>(t.entry(e).groups.size());
    RunResult r = run_check({"-v", name}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The directory figure is what remains of the used groups after the header, the map and the
    // three files with data, so it covers the root, d and d_e. The file empty is subtracted
    // nowhere, so the figures hold only while it owns no group.
    EXPECT_EQ(
        r.out,
        "files: 4, directories: 3\n"
        "groups: " +
            std::to_string(t.header_groups()) + " header and map, " +
            std::to_string(used - t.header_groups() - t.entry("a").groups.size() - t.entry("d_b").groups.size() -
                           t.entry("d_e_f").groups.size()) +
            " directory, " +
            std::to_string(t.entry("a").groups.size() + t.entry("d_b").groups.size() + t.entry("d_e_f").groups.size()) +
            " file, " + std::to_string(300 - used) + " free, 0 lost, 0 shared\n" + name + ": 4 files, 3 directories, " +
            std::to_string(used) + "/300 groups in use, " + std::to_string(300 - used) + " free\n");
  }
}

// A file longer than its groups is no damage to its geometry, whatever the
// bytes after them hold (here words that read as links into them).
TEST(SoundImage, BytesAfterTheLastGroupLeaveItClean) {
  TempDir dir;
  ImageBuilder t(512, 300);
  t.scattered().file("", "a", std::string(3000, 'a')).dir("", "d").file("d", "d_b", "b");
  std::vector<uint8_t> bytes = t.build();
  // Big-endian words for groups 300 to 309, just past the valid 0 to 299: 300 is 0x012C, stored as
  // 01 2C.
  for (uint16_t w = 300; w < 310; ++w) bytes.insert(bytes.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
  // The tail is now 20 + 5000 = 5020 bytes, no multiple of 512, and its filler reads as the word
  // 0x0101 = 257, a group inside the image.
  bytes.resize(bytes.size() + 5000, 0x01);
  write_file(dir.file("long.win"), bytes);
  expect_clean_check(dir.path(), "long.win");
}

TEST(SoundImage, ImagesOfALongMixedSessionWithClonesCheckClean) {
  VAULTIX_POSIX_ONLY("the real QL files, some of whose names end in blanks, which Windows folders cannot hold");
  TempDir dir;
  fs::copy(realdata_dir() + "/ql-software", dir.file("q"), fs::copy_options::recursive);
  ASSERT_EQ(run_vaultix({.args = {"-w", "-c", "pwd", "main.win", "1", "Mixed"}, .cwd = dir.path()}).status, 0);
  ASSERT_EQ(run_vaultix({.args = {"-w", "-c", "pwd", "other.win", "2", "Other"}, .cwd = dir.path()}).status, 0);
  std::ifstream in(std::string(VAULTIX_SOURCE_DIR) + "/tests/e2e/fixtures/mixed_session.txt");
  std::stringstream script;
  script << in.rdbuf();
  // Only main.win is named here, so files reach other.win through the script's own commands.
  RunResult r = run_vaultix({.args = {"-w", "main.win"}, .input = script.str(), .cwd = dir.path()});
  ASSERT_EQ(r.status, 0);
  // The session leaves files in both images.
  EXPECT_EQ(run_check({"main.win"}, dir.path()).out.find("main.win: 0 files"), std::string::npos);
  // An image without files checks clean too, so a script that copied nothing would otherwise pass.
  // The name and colon anchor the count: "other.win: 10 files" does not match.
  EXPECT_EQ(run_check({"other.win"}, dir.path()).out.find("other.win: 0 files"), std::string::npos);
  for (const char* image : {"main.win", "other.win"}) {
    SCOPED_TRACE(image);
    expect_clean_check(dir.path(), image);
  }
}

}  // namespace
}  // namespace vaultix::test::check
