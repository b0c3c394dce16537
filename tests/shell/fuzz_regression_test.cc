// Replays the saved fuzz inputs (every crash, hang, leak or runaway found in
// damaged images, and the seed corpus) through the same harness code as the
// fuzz targets, so a fixed fault stays fixed in ordinary builds too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "../../fuzz/fuzz_harness.h"
#include "support/image_check.h"
#include "support/image_reader.h"

namespace vaultix::test {
namespace {

namespace fs = std::filesystem;

fs::path fuzz_dir() { return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz"; }

std::vector<fs::path> inputs_in(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Command output goes to /dev/null while inputs replay; messages stay on
// standard error, where a sanitizer report also lands.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

class Harness : public testing::Test {
 protected:
  void SetUp() override { fuzz::install_harness(); }
  void TearDown() override { fuzz::remove_harness(); }
};

using Runner = std::string (*)(const uint8_t*, size_t);

void replay(const std::vector<fs::path>& files, Runner run) {
  QuietStdout quiet;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    std::vector<uint8_t> bytes = read_file(f.string());
    EXPECT_EQ(run(bytes.data(), bytes.size()), "");
  }
}

TEST_F(Harness, ImageInputsReplayWithoutFault) {
  std::vector<fs::path> files = inputs_in(fuzz_dir() / "regressions" / "image");
  std::vector<fs::path> seeds = inputs_in(fuzz_dir() / "corpus" / "image");
  ASSERT_FALSE(seeds.empty()) << "seed corpus missing under " << fuzz_dir();
  files.insert(files.end(), seeds.begin(), seeds.end());
  replay(files, fuzz::run_image_input);
}

TEST_F(Harness, ShellInputsReplayWithoutFault) {
  std::vector<fs::path> files = inputs_in(fuzz_dir() / "regressions" / "shell");
  std::vector<fs::path> seeds = inputs_in(fuzz_dir() / "corpus" / "shell");
  ASSERT_FALSE(seeds.empty()) << "seed corpus missing under " << fuzz_dir();
  files.insert(files.end(), seeds.begin(), seeds.end());
  replay(files, fuzz::run_shell_input);
}

// The harness itself: a sound image and a script that changes it leave a
// consistent image, and a line that ends the program ends the script.
TEST_F(Harness, ScriptRunsAgainstTheImageAndEndsAtQuit) {
  std::string script = "wr1 fresh\nmkdir newdir\nrm readme\nquit\nmkdir never\n";
  std::vector<uint8_t> input(script.begin(), script.end());
  input.push_back(0);
  const std::vector<uint8_t>& image = fuzz::sound_image();
  input.insert(input.end(), image.begin(), image.end());
  {
    QuietStdout quiet;
    EXPECT_EQ(fuzz::run_image_input(input.data(), input.size()), "");
  }
  std::vector<uint8_t> after = read_file(fuzz::Workspace::get().file("image.win"));
  ImageCheck check = check_image_bytes(after);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
  std::map<std::string, TreeEntry> tree = tree_snapshot(after);
  EXPECT_EQ(tree.count("fresh"), 1u);
  EXPECT_EQ(tree.count("newdir"), 1u);
  EXPECT_EQ(tree.count("readme"), 0u);
  EXPECT_EQ(tree.count("never"), 0u) << "quit ends the script";
}

}  // namespace
}  // namespace vaultix::test
