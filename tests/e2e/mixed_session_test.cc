// One long mixed session (copy in and out, replace, remove, nested and long
// names, clone both ways) whose every output byte and final image bytes are
// pinned to figures recorded with the plain one-transfer-per-group code.
// Any batching or caching of image I/O must leave them unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/e2e_session.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"
#include "support/posix_only.h"

namespace vaultix::test {
namespace {

namespace fs = std::filesystem;

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) { return fnv1a(std::string(bytes.begin(), bytes.end())); }

// The format's random number is the only volatile byte pair of an image.
void pin_random(const std::string& image) {
  std::vector<uint8_t> bytes = read_file(image);
  put16(bytes, 28, 0x1234);
  write_file(image, bytes);
}

void copy_payloads(const std::string& to) {
  fs::copy(realdata_dir() + "/ql-software", to, fs::copy_options::recursive);
  for (const auto& f : fs::recursive_directory_iterator(to))
    if (f.is_regular_file()) core::set_mtime(f.path().string(), 981173106);  // 2001-02-03 04:05:06 UTC
}

TEST(MixedSession, OutputsAndImagesMatchRecordedFigures) {
  VAULTIX_POSIX_ONLY("the real QL files, some of whose names end in blanks, which Windows folders cannot hold");
  TempDir dir;
  copy_payloads(dir.file("q"));
  ASSERT_EQ(run_vaultix({.args = {"-w", "-c", "pwd", "main.win", "1", "Mixed"}, .cwd = dir.path()}).status, 0);
  ASSERT_EQ(run_vaultix({.args = {"-w", "-c", "pwd", "other.win", "2", "Other"}, .cwd = dir.path()}).status, 0);
  pin_random(dir.file("main.win"));
  pin_random(dir.file("other.win"));

  std::ifstream in(std::string(VAULTIX_SOURCE_DIR) + "/tests/e2e/fixtures/mixed_session.txt");
  std::stringstream script;
  script << in.rdbuf();
  RunResult r = run_vaultix({.args = {"-w", "main.win"}, .input = script.str(), .cwd = dir.path()});
  EXPECT_EQ(r.status, 0);

  EXPECT_EQ(r.out.size(), 42200u);
  EXPECT_EQ(fnv1a(r.out), 0x6f37df1a7dfe254full);
  EXPECT_EQ(r.err.size(), 676u);
  EXPECT_EQ(fnv1a(r.err), 0x2fc8938f07a533f3ull) << r.err;
  // Access count two above the first recording: twice the root grew inside
  // its group, and its header now goes out before the new file's links too.
  EXPECT_EQ(fnv1a(read_file(dir.file("main.win"))), 0x43d183494759059dull);
  EXPECT_EQ(fnv1a(read_file(dir.file("other.win"))), 0x1766d1a68e818374ull);
  for (const char* image : {"main.win", "other.win"}) {
    ImageCheck c = check_image_file(dir.file(image));
    EXPECT_TRUE(c.problems.empty()) << image << "\n" << c.summary();
  }
}

}  // namespace
}  // namespace vaultix::test
