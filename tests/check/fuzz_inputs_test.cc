// Replays the image fuzz seeds and saved inputs through check_fuzzer's own
// harness, so what the fuzzer holds the checker to holds in ordinary (and
// sanitizer) builds too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../../fuzz/check_harness.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test::check {
namespace {

namespace fs = std::filesystem;

TEST(CheckFuzzInputs, SeedsAndSavedInputsKeepEveryProperty) {
  fs::path fuzz = fs::path(VAULTIX_SOURCE_DIR) / "fuzz";
  std::vector<fs::path> files;
  for (const char* dir : {"corpus/image", "regressions/image"})
    for (const auto& e : fs::directory_iterator(fuzz / dir))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 20u);
  TempDir scratch;
  FILE* out = std::fopen("/dev/null", "w");
  for (const fs::path& f : files) {
    std::vector<uint8_t> bytes = read_file(f.string());
    EXPECT_EQ(fuzz::check_input(bytes.data(), bytes.size(), scratch.path(), out), "") << f.filename();
  }
  std::fclose(out);
}

}  // namespace
}  // namespace vaultix::test::check
