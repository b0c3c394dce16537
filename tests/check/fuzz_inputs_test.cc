// Replays the image fuzz seeds and saved inputs through check_fuzzer's own
// harness, so what the fuzzer holds the checker to holds in ordinary (and
// sanitizer) builds too; and holds every repair to deciding the same
// whatever the time and whatever ran before it in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../../fuzz/check_harness.h"
#include "support/damaged_images.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test::check {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> saved_inputs() {
  fs::path fuzz = fs::path(VAULTIX_SOURCE_DIR) / "fuzz";
  std::vector<fs::path> files;
  for (const char* dir : {"corpus/image", "regressions/image"})
    for (const auto& e : fs::directory_iterator(fuzz / dir))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

struct NullOut {
  FILE* f = std::fopen("/dev/null", "w");
  ~NullOut() { std::fclose(f); }
};

TEST(CheckFuzzInputs, SeedsAndSavedInputsKeepEveryProperty) {
  std::vector<fs::path> files = saved_inputs();
  ASSERT_GT(files.size(), 20u);
  TempDir scratch;
  NullOut out;
  for (const fs::path& f : files) {
    std::vector<uint8_t> bytes = read_file(f.string());
    EXPECT_EQ(fuzz::check_input(bytes.data(), bytes.size(), scratch.path(), out.f), "") << f.filename();
  }
}

TEST(CheckFuzzInputs, SharedDamagesKeepEveryProperty) {
  ImageBuilder t = damaged::sample();
  std::vector<uint8_t> sound = t.build();
  TempDir scratch;
  NullOut out;
  for (const damaged::Damage& d : damaged::damages()) {
    std::vector<uint8_t> bytes = sound;
    d.hurt(bytes, t);
    bytes.insert(bytes.begin(), 0);  // no script before the image
    EXPECT_EQ(fuzz::check_input(bytes.data(), bytes.size(), scratch.path(), out.f), "") << d.name;
  }
}

// A loaded machine puts a second's boundary anywhere in a run: between a
// repair's rounds, between a repair and the second one that must not change
// what it left. A clock that ticks at every reading puts one everywhere;
// the inputs run many times over, interleaved, in one process.
TEST(CheckFuzzInputs, SavedInputsKeepEveryPropertyWhileTheClockMoves) {
  std::vector<fs::path> files = saved_inputs();
  TempDir scratch;
  NullOut out;
  uint32_t clock = 0x50000000u;
  auto ticking = [&clock] { return clock++; };
  for (int pass = 0; pass < 20; ++pass)
    for (const fs::path& f : files) {
      std::vector<uint8_t> bytes = read_file(f.string());
      ASSERT_EQ(fuzz::check_input(bytes.data(), bytes.size(), scratch.path(), out.f, ticking), "")
          << f.filename() << " in pass " << pass;
    }
}

}  // namespace
}  // namespace vaultix::test::check
