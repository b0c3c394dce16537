// Damaged images through every command that reads or writes: nothing
// crashes or hangs, reads give what the sound parts of the image hold, and
// commands that would change an image whose header or free chain cannot be
// trusted refuse with one message and leave every byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "support/sanitizers.h"
#include "support/damaged_images.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/numbered.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

using namespace damaged;

const std::string kHostData = "new file from the host\n";

// Cuts a run short when the program spins: CPU seconds, far above what any
// of these commands needs.
const std::string kCpuLimit = "ulimit -t 10;";

void expect_no_fault(const RunResult& r, const std::string& what) {
  EXPECT_EQ(r.status, 0) << what << "\nstderr: " << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
}

// One refusal that names the damaged image's way out.
bool is_one_refusal(const std::string& err, const std::string& image) {
  const std::string head = "Image damaged (", tail = "): nothing changed; run vaultix-check -y " + image + "\n";
  return err.size() > head.size() + tail.size() && err.compare(0, head.size(), head) == 0 &&
         err.compare(err.size() - tail.size(), tail.size(), tail) == 0 &&
         std::count(err.begin(), err.end(), '\n') == 1;
}

std::string listing_line(const std::string& name, int32_t data_length, const std::string& rest) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "  %8d ", data_length);
  std::string line = name;
  if (line.size() < 36) line.append(36 - line.size(), ' ');
  return line + buf + rest + "\n";
}
std::string dir_line(const std::string& name, int32_t data_length) {
  return listing_line(name, data_length, "      (Directory) ");
}
// Built files are dated 03-02-01 04:05:06 (UTC).
std::string file_line(const std::string& name, int32_t data_length) {
  return listing_line(name, data_length, "03-02-01 04:05:06 ");
}

// The listings of the sound sample.
const std::string kRootLs = file_line("readme", 700) + dir_line("docs", 128) +
                            listing_line("prog", 200, "03-02-01 04:05:06 (4096) ") + file_line("empty", 0) +
                            dir_line("void", 0) + dir_line(kLongName, 0);
std::string root_lslr(const std::string& docs_line = dir_line("docs", 128), bool with_sub_file = true) {
  return file_line("readme", 700) + docs_line + file_line("docs_a", 6) + dir_line("docs_sub", 64) +
         (with_sub_file ? file_line("docs_sub_f", 1200) : "") +
         listing_line("prog", 200, "03-02-01 04:05:06 (4096) ") + file_line("empty", 0) + dir_line("void", 0) +
         dir_line(kLongName, 0);
}

// What the reads of each damaged image must give, where its sound parts say.
struct ReadCheck {
  std::string input;
  std::string out;  // whole standard output, markers included
};

std::vector<ReadCheck> read_checks(const std::string& damage) {
  std::string eom = kEom;
  std::vector<ReadCheck> checks;
  auto same_as_sound = [&] {
    checks.push_back({"ls\n", kRootLs + eom});
    checks.push_back({"lslr\n", root_lslr() + eom});
    checks.push_back({"cat readme\n", kReadme + eom});
  };
  if (damage == "FileChainLoops") {
    same_as_sound();
  } else if (damage == "FileLinkPastTheEnd") {
    checks.push_back({"cat readme\n", kReadme.substr(0, 512 - 64) + eom});
    checks.push_back({"lslr\n", root_lslr() + eom});
  } else if (damage == "DirectoryHoldsItself") {
    checks.push_back({"lslr\n", root_lslr(dir_line("docs", 128), false) + eom});
    checks.push_back({"cat docs_a\n", "alpha\n" + eom});
    // Inside, the slots are those of docs, as far as docs_sub's own length
    // (one slot) reaches: a name shorter than the prefix docs_sub_ shows
    // whole.
    checks.push_back({"cd docs_sub\nls\n", eom + file_line("docs_a", 6) + eom});
  } else if (damage == "NameLength200") {
    checks.push_back({"ls\n", kRootLs + eom});
    checks.push_back({"cd " + std::string(kLongName) + "\npwd\ncd ..\npwd\n",
                      eom + std::string(kLongName) + "\n" + eom + eom + "/\n" + eom});
  } else if (damage == "DirectoryLengthBeyondItsChain") {
    checks.push_back({"lslr\n", root_lslr(dir_line("docs", 0x7FFFFFC0 - 64)) + eom});
    checks.push_back({"cat docs_sub_f\n", kSubFile + eom});
  } else if (damage == "FileLengthBelow64") {
    checks.push_back({"cat readme\n", eom});
    checks.push_back({"ls\n", kRootLs.substr(kRootLs.find('\n') + 1) + eom});
  } else if (damage == "MapBeyondTheFile") {
    // The groups that hold the data are inside the file.
    same_as_sound();
    checks.push_back({"cat docs_sub_f\n", kSubFile + eom});
  } else if (damage == "RootGroupOutOfRange") {
    checks.push_back({"ls\n", eom});
  } else if (damage == "TruncatedFile") {
    // docs_sub_f's data bytes 1024..1123 of its last group are on disk.
    checks.push_back({"cat docs_sub_f\n", kSubFile.substr(0, 1024 + 100 - 64) + std::string(140, '\0') + eom});
    checks.push_back({"cat prog\n", std::string(200, '\0') + eom});
    checks.push_back({"lslr\n", root_lslr() + eom});
  } else {
    same_as_sound();  // only the header's figures or the free chain are hurt
  }
  return checks;
}

// A changing command, and what it leaves in the tree when it is carried out.
struct Change {
  std::string name;
  std::string input;
  std::function<bool(const std::map<std::string, TreeEntry>&)> done;
};

class DamagedImage : public testing::TestWithParam<Damage> {
 protected:
  void SetUp() override {
    ImageBuilder t = sample();
    sound = t.build();
    damaged = sound;
    GetParam().hurt(damaged, t);
    write_file(image(), damaged);
    write_file(other(), sound);
    FILE* f = std::fopen(host().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(kHostData.c_str(), f);
    std::fclose(f);
  }
  std::string image() const { return dir.file("damaged.win"); }
  std::string other() const { return dir.file("sound.win"); }
  std::string host() const { return dir.file("host.txt"); }

  RunResult run(const std::string& on, const std::string& input, bool rw = true) {
    std::vector<std::string> args;
    if (rw) args.push_back("-w");
    args.push_back(on);
    return run_vaultix({.args = args, .input = input, .shell_prefix = kCpuLimit});
  }

  std::vector<Change> changes() const {
    return {
        {"wr", "wr " + host() + " newfile\n",
         [](const auto& t) { return t.count("newfile") && t.at("newfile").data.size() == 64 + kHostData.size(); }},
        {"mkdir", "mkdir newdir\n", [](const auto& t) { return t.count("newdir") && t.at("newdir").is_dir; }},
        {"rm", "rm readme\n", [](const auto& t) { return !t.count("readme"); }},
        {"rmdir", "rmdir void\n", [](const auto& t) { return !t.count("void"); }},
        {"clone into it", "clone " + other() + ";docs copied\n",
         [](const auto& t) { return t.count("copied_docs_a") && t.count("copied_docs_sub_f"); }},
    };
  }

  TempDir dir;
  std::vector<uint8_t> sound, damaged;
};

TEST_P(DamagedImage, ReadsNeitherCrashNorHang) {
  const std::vector<std::string> reads = {"ls\n", "lslr\n", "dump\n", "cd docs\nls\npwd\ncd ..\n",
                                          "cd docs_sub\ncd ..\npwd\n", "pwd\n", "cat readme\n",
                                          "cat docs_sub_f\n", "cp prog > " + dir.file("out") + "\n", "info\n",
                                          "cat missing\n"};
  for (bool rw : {false, true})
    for (const std::string& input : reads) expect_no_fault(run(image(), input, rw), input);
  EXPECT_EQ(read_file(image()), damaged) << "reads changed the image";
}

TEST_P(DamagedImage, ReadsGiveWhatTheSoundPartsHold) {
  for (const ReadCheck& c : read_checks(GetParam().name)) {
    RunResult r = run(image(), c.input, false);
    expect_no_fault(r, c.input);
    EXPECT_EQ(r.out, c.out) << c.input;
  }
}

TEST_P(DamagedImage, ChangesAreRefusedOrLeaveNoNewDamage) {
  ImageCheck before = check_image_bytes(damaged);
  std::set<std::string> known(before.problems.begin(), before.problems.end());
  for (const Change& c : changes()) {
    SCOPED_TRACE(c.name);
    write_file(image(), damaged);
    RunResult r = run(image(), c.input);
    expect_no_fault(r, c.input);
    std::vector<uint8_t> after = read_file(image());
    if (GetParam().refuses_changes) {
      EXPECT_TRUE(is_one_refusal(r.err, image())) << "stderr: " << r.err;
      EXPECT_EQ(r.out, kEom);
      EXPECT_EQ(after, damaged) << "a refused command changed the image";
      continue;
    }
    if (after == damaged && is_one_refusal(r.err, image())) continue;  // refusing is safe too
    EXPECT_TRUE(c.done(tree_snapshot(after))) << "stderr: " << r.err;
    ImageCheck check = check_image_bytes(after);
    for (const std::string& p : check.problems) EXPECT_TRUE(known.count(p)) << "new damage: " << p;
    EXPECT_LE(check.shared_groups, before.shared_groups);
  }
}

TEST_P(DamagedImage, CloneIntoItFromTheOpenSoundImageIsRefusedOrSafe) {
  ImageCheck before = check_image_bytes(damaged);
  std::set<std::string> known(before.problems.begin(), before.problems.end());
  RunResult r = run(other(), "clone docs " + image() + ";backup\n");
  expect_no_fault(r, "clone out");
  EXPECT_EQ(read_file(other()), sound) << "the source image changed";
  std::vector<uint8_t> after = read_file(image());
  if (GetParam().refuses_changes) {
    EXPECT_TRUE(is_one_refusal(r.err, image())) << "stderr: " << r.err;
    EXPECT_EQ(after, damaged);
    return;
  }
  if (after == damaged && is_one_refusal(r.err, image())) return;
  EXPECT_TRUE(tree_snapshot(after).count("backup_docs_sub_f")) << "stderr: " << r.err;
  ImageCheck check = check_image_bytes(after);
  for (const std::string& p : check.problems) EXPECT_TRUE(known.count(p)) << "new damage: " << p;
}

TEST_P(DamagedImage, CloneOutOfItKeepsTheOtherImageSound) {
  RunResult r = run(image(), "clone _ " + other() + ";copy\n");
  expect_no_fault(r, "clone out of the damaged image");
  EXPECT_EQ(read_file(image()), damaged) << "the source image changed";
  ImageCheck check = check_image_file(other());
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

TEST_P(DamagedImage, CloneFromItIntoTheOpenSoundImageKeepsThatImageSound) {
  RunResult r = run(other(), "clone " + image() + ";_ copy\n");
  expect_no_fault(r, "clone from the damaged image");
  EXPECT_EQ(read_file(image()), damaged) << "the source image changed";
  ImageCheck check = check_image_file(other());
  EXPECT_TRUE(check.problems.empty()) << check.summary();
}

TEST_P(DamagedImage, InitRebuildsIt) {
  RunResult r = run(image(), "init Fresh\nls\n");
  expect_no_fault(r, "init");
  EXPECT_EQ(r.err, "");
  std::vector<uint8_t> after = read_file(image());
  EXPECT_EQ(after.size(), size_t{be16(damaged, 42)} * be16(damaged, 34) * 512);
  ImageCheck check = check_image_bytes(after);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
  EXPECT_TRUE(tree_snapshot(after).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedImage, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& i) { return i.param.name; });

// Directories that share their subdirectories level after level: a walk
// that only guards the descent path visits 2^depth directories.
TEST(DamagedTree, SharedSubdirectoriesDoNotMakeWalksExplode) {
  const int depth = 40;
  ImageBuilder t(512, 64);
  std::string parent;
  for (int i = 0; i < depth; ++i) {
    std::string name = numbered("n", i);
    t.dir(parent, name).blank(parent);
    parent = name;
  }
  std::vector<uint8_t> bytes = t.build();
  // The blank slot after each directory's only subdirectory becomes a second
  // slot for that same subdirectory.
  std::string holder;
  for (int i = 0; i < depth; ++i) {
    const PlacedEntry& sub = t.entry(numbered("n", i));
    std::copy_n(bytes.begin() + static_cast<long>(sub.slot_offset), 64,
                bytes.begin() + static_cast<long>(sub.slot_offset + 64));
  }
  TempDir dir;
  write_file(dir.file("x.win"), bytes);
  for (const std::string input : {"lslr\n", "cat missing\n", "mkdir fresh\n"}) {
    RunResult r = run_vaultix({.args = {"-w", dir.file("x.win")}, .input = input, .shell_prefix = "ulimit -t 2;"});
    expect_no_fault(r, input);
  }
}

// Nested directories whose slots claim about 16 MB each, on an image of
// 40 KB: a walk that holds every level's claimed length in memory needs a
// gigabyte, and the host may not give it.
TEST(DamagedTree, DirectoryLengthsDoNotDictateMemory) {
#ifdef VAULTIX_UNDER_ASAN
  GTEST_SKIP() << "a virtual memory limit does not work with AddressSanitizer";
#endif
  const int depth = 60;
  ImageBuilder t(512, 80);
  std::string parent;
  for (int i = 0; i < depth; ++i) {
    std::string name = numbered("n", i);
    t.dir(parent, name);
    parent = name;
  }
  std::vector<uint8_t> bytes = t.build();
  for (int i = 0; i < depth; ++i) put32(bytes, t.entry(numbered("n", i)).slot_offset, 0x00FFFFC0);
  TempDir dir;
  write_file(dir.file("x.win"), bytes);
  for (const std::string input : {"lslr\n", "cat missing\n"}) {
    RunResult r = run_vaultix({.args = {dir.file("x.win")}, .input = input, .shell_prefix = "ulimit -v 400000;"});
    expect_no_fault(r, input);
  }
}

// A root directory whose chain links back to itself, with groups of 65024
// bytes and a length of 2 GB: a walk along the loop meets the same group
// 65535 times, which must not count as 4 GB held by the chain.
TEST(DamagedTree, LoopingDirectoryChainDoesNotDictateMemory) {
#ifdef VAULTIX_UNDER_ASAN
  GTEST_SKIP() << "a virtual memory limit does not work with AddressSanitizer";
#endif
  std::vector<uint8_t> bytes(24 * 512, 0);
  std::copy_n("QLWA", 4, bytes.begin());
  put16(bytes, 4, 4);
  std::copy_n("Test                ", 20, bytes.begin() + 6);
  put16(bytes, 34, 127);
  put16(bytes, 42, 65535);
  put16(bytes, 52, 3);
  put32(bytes, 54, 0x7FFFFFC0);
  put16(bytes, 64 + 2 * 3, 3);
  TempDir dir;
  write_file(dir.file("x.win"), bytes);
  for (const std::string input : {"ls\n", "cat missing\n"}) {
    RunResult r =
        run_vaultix({.args = {dir.file("x.win")}, .input = input, .shell_prefix = "ulimit -v 400000; ulimit -t 10;"});
    expect_no_fault(r, input);
  }
}

}  // namespace
}  // namespace vaultix::test
