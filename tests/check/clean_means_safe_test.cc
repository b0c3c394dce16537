// What a clean check promises: on random sound images with random damage,
// whenever vaultix-check exits 0 (as found, or after a repair that said all
// was repaired), a random vaultix script of the commands that find names
// keeps the image clean and leaves every file it does not name byte for
// byte. Seeded, so every run sees the same cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "../../fuzz/fuzz_harness.h"
#include "check/check_run.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/run_vaultix.h"

namespace vaultix::test::check {
namespace {

constexpr int kCases = 300;

// Standard output and error go nowhere while the script runs: the commands
// print their answers and refusals there.
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = dup(STDOUT_FILENO);
    err_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, STDOUT_FILENO);
    dup2(err_, STDERR_FILENO);
    close(out_);
    close(err_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int out_, err_;
};

int check_status(const std::string& image, bool repair, const std::string& undo) {
  Quiet quiet;
  vaultix::check::CheckOptions o;
  o.image = image;
  o.repair = repair;
  o.undo_path = undo;
  return vaultix::check::run_check(o, stdout);
}

struct Tree {
  ImageBuilder builder{512, 64};
  std::vector<std::string> dirs;  // full names, the root as ""
  std::vector<std::string> names;  // every entry's full name
};

// A few directories, some nested, and files of 0 to 1500 bytes in them.
Tree random_tree(std::mt19937& rng) {
  Tree t;
  t.dirs.push_back("");
  int entries = 3 + static_cast<int>(rng() % 8);
  for (int k = 0; k < entries; ++k) {
    const std::string parent = t.dirs[rng() % t.dirs.size()];
    std::string name = (parent.empty() ? "" : parent + "_") + static_cast<char>('a' + k);
    if (rng() % 4 == 0) {
      t.builder.dir(parent, name);
      t.dirs.push_back(name);
    } else if (rng() % 8 == 0) {
      t.builder.blank(parent);
      continue;
    } else {
      std::vector<uint8_t> data = pattern(rng() % 1500, static_cast<uint8_t>(k + 1));
      t.builder.file(parent, name, std::string(data.begin(), data.end()));
    }
    t.names.push_back(name);
  }
  if (rng() % 2 == 0) t.builder.scattered();
  return t;
}

// One to three random writes to the fields damage reaches: a slot's length,
// type, name length or first group, the whole slot or any byte of it; a map
// word; the header's free count, first free group or root length.
void random_damage(std::vector<uint8_t>& b, const Tree& t, std::mt19937& rng) {
  int count = 1 + static_cast<int>(rng() % 3);
  uint16_t groups = t.builder.total_groups();
  for (int k = 0; k < count; ++k) {
    const std::string& name = t.names.empty() ? std::string() : t.names[rng() % t.names.size()];
    uint64_t slot = name.empty() ? 0 : t.builder.entry(name).slot_offset;
    switch (rng() % 9) {
      case 0:
        if (slot != 0) put32(b, slot, std::vector<uint32_t>{0, 10, 64, 128, 700, 5000}[rng() % 6]);
        break;
      case 1:
        if (slot != 0) put16(b, slot + 4, std::vector<uint16_t>{0, 1, 0xFF}[rng() % 3]);
        break;
      case 2:
        if (slot != 0) put16(b, slot + 14, static_cast<uint16_t>(rng() % 40));
        break;
      case 3:
        if (slot != 0) put16(b, slot + 58, static_cast<uint16_t>(rng() % groups));
        break;
      case 4:
        if (slot != 0) std::fill_n(b.begin() + static_cast<ptrdiff_t>(slot), 64, 0);
        break;
      case 5:
        put16(b, ImageBuilder::map_offset(static_cast<uint16_t>(rng() % groups)), static_cast<uint16_t>(rng() % groups));
        break;
      case 6:
        put16(b, 44 + 6 * (rng() % 2), static_cast<uint16_t>(rng() % groups));
        break;
      case 7:
        if (slot != 0) b[slot + rng() % 64] = static_cast<uint8_t>(rng());
        break;
      default:
        put32(b, 54, static_cast<uint32_t>(64 * (1 + rng() % 12)));
        break;
    }
  }
}

// A script of wr, rm, rmdir, mkdir, cd and cat on names the tree had and
// new ones; `named` gets every full name a line of it may change.
std::vector<std::string> random_script(const Tree& t, const std::string& host, std::mt19937& rng,
                                       std::set<std::string>& named) {
  std::vector<std::string> pool = t.names;
  for (const char* fresh : {"n1", "n2", "a_n3"}) pool.push_back(fresh);
  std::vector<std::string> lines;
  int count = 2 + static_cast<int>(rng() % 6);
  for (int k = 0; k < count; ++k) {
    const std::string& name = pool[rng() % pool.size()];
    switch (rng() % 6) {
      case 0: lines.push_back("wr " + host + " " + name); break;
      case 1: lines.push_back("rm " + name); break;
      case 2: lines.push_back("rmdir " + name); break;
      case 3: lines.push_back("mkdir " + name); break;
      case 4: {
        // A relative name inside a directory found by cd.
        const std::string& dir = t.dirs[rng() % t.dirs.size()];
        if (dir.empty()) continue;
        lines.push_back("cd " + dir);
        lines.push_back("wr " + host + " n4");
        lines.push_back("cd /");
        named.insert(dir + "_n4");
        continue;
      }
      default: lines.push_back("cat " + name); continue;
    }
    named.insert(name);
  }
  return lines;
}

// Every live file of the image, by full name.
std::map<std::string, std::string> files_of(const std::vector<uint8_t>& bytes) {
  Image img(bytes);
  std::map<std::string, std::string> files;
  for (const Slot& s : img.tree())
    if (s.type != kTypeDirectory && files.count(s.name) == 0) files[s.name] = img.content(s);
  return files;
}

TEST(CleanMeansSafe, ARandomScriptKeepsAnImageThatChecksCleanClean) {
  TempDir dir;
  const std::string image = dir.file("disk.win"), undo = dir.file("disk.undo"), host = dir.file("host");
  write_file(host, pattern(900, 7));
  int scripted = 0, repaired = 0;
  for (int seed = 0; seed < kCases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    Tree t = random_tree(rng);
    std::vector<uint8_t> bytes = t.builder.build();
    random_damage(bytes, t, rng);
    write_file(image, bytes);
    std::filesystem::remove(undo);
    int status = check_status(image, false, "");
    if (status == 4 && check_status(image, true, undo) == 1) {
      ++repaired;
      status = check_status(image, false, "");
      ASSERT_EQ(status, 0) << "a repair that said all was repaired left problems";
    }
    if (status != 0) continue;
    ++scripted;
    std::vector<uint8_t> before = read_file(image);
    std::map<std::string, std::string> kept = files_of(before);
    std::set<std::string> named;
    std::vector<std::string> script = random_script(t, host, rng, named);
    {
      Quiet quiet;
      OpenImage img;
      img.open_flags = O_RDWR;
      ASSERT_GE(open_image(img, image), 0);
      fuzz::run_lines(img, script);
    }
    std::vector<uint8_t> after = read_file(image);
    EXPECT_EQ(check_status(image, false, ""), 0) << testing::PrintToString(script);
    ImageCheck ic = check_image_bytes(after);
    EXPECT_TRUE(ic.problems.empty()) << ic.summary() << testing::PrintToString(script);
    std::map<std::string, std::string> now = files_of(after);
    for (const auto& [name, content] : kept) {
      if (named.count(name) != 0) continue;
      auto it = now.find(name);
      EXPECT_TRUE(it != now.end() && it->second == content) << name << " " << testing::PrintToString(script);
    }
    if (testing::Test::HasFailure()) return;
  }
  // The cases reach both roads to a clean image.
  EXPECT_GT(scripted, kCases / 4);
  EXPECT_GT(repaired, kCases / 10);
}

// Damage that cuts directories off the tree (the root's length cut to 64, a
// directory's slot blanked, its type word or its length lost) leaves every
// slot and chain below them intact: a repair puts every file back under its
// own full name, byte for byte.
void cut_off_directory(std::vector<uint8_t>& b, const Tree& t, std::mt19937& rng) {
  std::vector<std::string> dirs(t.dirs.begin() + 1, t.dirs.end());
  int kind = static_cast<int>(rng() % 5);
  if (kind == 0 || dirs.empty()) {
    put32(b, 54, 64);
    return;
  }
  uint64_t at = t.builder.entry(dirs[rng() % dirs.size()]).slot_offset;
  switch (kind) {
    case 1: std::fill_n(b.begin() + static_cast<ptrdiff_t>(at), 64, 0); break;
    case 2: put16(b, at + 4, 0); break;
    case 3: put32(b, at, static_cast<uint32_t>(64 * (rng() % 2))); break;
    default: put32(b, at, static_cast<uint32_t>(rng() % 64)); break;
  }
}

TEST(CleanMeansSafe, ARepairPutsBackEveryFileOfADirectoryCutOff) {
  TempDir dir;
  const std::string image = dir.file("disk.win"), undo = dir.file("disk.undo");
  for (int seed = 0; seed < kCases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    Tree t = random_tree(rng);
    std::vector<uint8_t> bytes = t.builder.build();
    std::map<std::string, std::string> files = files_of(bytes);
    cut_off_directory(bytes, t, rng);
    write_file(image, bytes);
    std::filesystem::remove(undo);
    int status = check_status(image, true, undo);
    ASSERT_TRUE(status == 0 || status == 1) << status;
    // An empty directory whose type was lost has nothing to tell it from an
    // empty file: it may stay one, beside every file that was there.
    std::map<std::string, std::string> now = files_of(read_file(image));
    for (const auto& [name, content] : files) {
      auto it = now.find(name);
      EXPECT_TRUE(it != now.end() && it->second == content) << name;
    }
    ASSERT_EQ(check_status(image, false, ""), 0);
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace vaultix::test::check
