// vaultix stopped before each write of init, of format over an existing
// image and of a wr whose directory grows (the image file as a kill there
// leaves it): vaultix-check -y always gives a clean image, and that image
// holds what the command was changing from or to. For init and format
// that is every old file, or the new empty root (with the old files' data
// kept in lostfound when the stop fell between the new header and the new
// map); for wr, every old file, and the new one whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "check/check_run.h"
#include "commands/command_context.h"
#include "image/memory_env.h"
#include "shell/shell.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/run_vaultix.h"

namespace vaultix::test::check {
namespace {

using Tree = std::map<std::string, TreeEntry>;

struct StopCase {
  const char* what;
  const char* line;    // the command, run on disk.win in the test's folder
  uint16_t old_groups; // the old image's size in groups of 512 bytes
  bool makes_new_image;
};

// ctest names a case by what it is.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }


const StopCase kCases[] = {
    {"Init", "init Fresh", 2048, true},
    {"FormatOverTheImage", "format disk.win 1 Fresh", 2048, true},
    {"FormatOverALongerImage", "format disk.win 1 Fresh", 4096, true},
    {"WrIntoAGrowingRoot", "wr host.txt new", 2048, false},
    {"WrIntoAGrowingDirectory", "wr host.txt d_new", 2048, false},
};

const std::string kNewContent(3000, 'n');

// Root and d full: no free slot, each grows by one within its group.
std::vector<uint8_t> old_image(uint16_t groups) {
  ImageBuilder b(512, groups);
  b.file("", "a", std::string(1200, 'a')).file("", "b", std::string(700, 'b')).dir("", "d");
  b.file("d", "d_x", std::string(2000, 'x')).file("d", "d_y", std::string(90, 'y'));
  return b.build();
}

std::string content(const TreeEntry& e) { return std::string(e.data.begin() + 64, e.data.end()); }

class StopAtEveryWrite : public testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override {
    image = dir.file("disk.win");
    write_file(dir.file("host.txt"), std::vector<uint8_t>(kNewContent.begin(), kNewContent.end()));
  }

  // Runs the case's command on a fresh old image with `plan` between it and
  // the image file.
  void run_with(FaultPlan& plan) {
    write_file(image, old_image(GetParam().old_groups));
    FaultyEnv env(host_env(), image, &plan);
    OpenImage img;
    img.env = &env;
    img.open_flags = O_RDWR;
    CommandContext ctx(img);
    ctx.force_format = true;
    ASSERT_EQ(open_image(img, image), 1);
    std::string text = GetParam().line;
    size_t at = text.find("disk.win");
    if (at != std::string::npos) text.replace(at, 8, image);
    at = text.find("host.txt");
    if (at != std::string::npos) text.replace(at, 8, dir.file("host.txt"));
    char line[kLineBufferBytes];
    std::snprintf(line, sizeof line, "%s", text.c_str());
    testing::internal::CaptureStdout();  // format's progress
    EXPECT_FALSE(run_command_line(ctx, line).has_value());
    close_image(img);
    testing::internal::GetCapturedStdout();
  }

  // vaultix-check -y, then a check that finds nothing.
  void repair() {
    std::remove((image + ".undo").c_str());
    FILE* out = stream_of({}).release();
    int repaired = vaultix::check::run_check({.image = image, .repair = true}, out);
    EXPECT_TRUE(repaired == 0 || repaired == 1) << repaired;
    int again = vaultix::check::run_check({.image = image}, out);
    std::fclose(out);
    EXPECT_EQ(again, 0);
  }

  void expect_old_files(const Tree& tree, const Tree& old) {
    for (const auto& [name, e] : old) {
      ASSERT_EQ(tree.count(name), 1u) << name;
      if (!e.is_dir) {
        EXPECT_EQ(content(tree.at(name)), content(e)) << name;
      }
    }
  }

  void expect_outcome(const Tree& tree, const Tree& old) {
    bool is_old = tree.count("a") != 0;
    if (!GetParam().makes_new_image || is_old) {
      expect_old_files(tree, old);
      std::string made = std::strstr(GetParam().line, "d_new") ? "d_new" : "new";
      if (!GetParam().makes_new_image && tree.count(made) != 0) {
        EXPECT_EQ(content(tree.at(made)), kNewContent);
      }
      return;
    }
    // The new image: nothing but what a repair kept of the old data, put
    // back under its old name where its directory still said so, or in
    // lostfound.
    std::string kept;
    for (const auto& [name, e] : tree) {
      if (name.rfind("lostfound", 0) == 0) {
        kept += std::string(e.data.begin(), e.data.end());
        continue;
      }
      ASSERT_EQ(old.count(name), 1u) << name << " is neither an old entry nor in lostfound";
      if (!e.is_dir) {
        EXPECT_EQ(content(e), content(old.at(name))) << name;
      }
    }
    if (tree.empty()) return;
    for (const auto& [name, e] : old) {
      if (!e.is_dir && tree.count(name) == 0) {
        EXPECT_NE(kept.find(content(e)), std::string::npos) << name << " neither back nor kept in lostfound";
      }
    }
  }

  TempDir dir;
  std::string image;
};

TEST_P(StopAtEveryWrite, RepairsToTheOldOrTheNewImage) {
  Tree old = tree_snapshot(old_image(GetParam().old_groups));
  FaultPlan counted;
  run_with(counted);
  ASSERT_FALSE(counted.failed);
  ASSERT_TRUE(check_image_file(image).problems.empty()) << check_image_file(image).summary();
  for (int stop = 1; stop <= counted.writes; ++stop) {
    SCOPED_TRACE("stopped before write " + std::to_string(stop) + " of " + std::to_string(counted.writes));
    FaultPlan plan;
    plan.stop_before_write = stop;
    run_with(plan);
    repair();
    Tree tree = tree_snapshot(read_file(image));
    expect_outcome(tree, old);
    ImageCheck c = check_image_file(image);
    EXPECT_TRUE(c.problems.empty()) << c.summary();
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, StopAtEveryWrite, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StopCase>& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace vaultix::test::check
