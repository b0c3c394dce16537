// A first end-to-end pass: format on the command line, then copy in and out.
#include <gtest/gtest.h>

#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

// Formats an image, then reopens it in a second run, so the file read back has to come from an
// image that was closed in between.
TEST(Smoke, FormatWriteReadBack) {
  TempDir dir;
  std::string image = dir.file("a.win");
  RunResult f = run_vaultix({.args = {"-w", "-c", "info", image, "1", "Smoke"}});
  EXPECT_EQ(f.status, 0);
  // One megabyte is 2048 sectors of 512 bytes, 1048576 in all.
  EXPECT_NE(f.out.find("Label Smoke\nSector size 512 bytes\nTotal sectors 2048 (1024.00 Kb, on disk 1048576 b)\n"),
            std::string::npos)
      << f.out;
  std::string host = realdata_dir() + "/ql-software/GAM/GAM_sys";
  RunResult w = run_vaultix({.args = {"-w", image}, .input = "wr " + host + " gam\ncat gam\n"});
  EXPECT_EQ(w.err, "");
  std::vector<uint8_t> original = read_file(host);
  // `wr` answers with its marker alone; `cat` then gives the bytes and a second marker.
  std::string expected = kEom + std::string(original.begin(), original.end()) + kEom;
  EXPECT_EQ(w.out, expected);
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

}  // namespace
}  // namespace vaultix::test
