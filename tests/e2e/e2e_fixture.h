// A fresh 1 MB image made by the binary, in a folder of its own, for each
// end-to-end case.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/e2e_session.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test::core {

class ImageCase : public ::testing::Test {
 protected:
  void SetUp() override { format_with_binary(image); }
  // Whatever a case did to the image through the binary leaves it sound;
  // cases that patch it into an unsound state say so.
  void TearDown() override {
    if (consistent_at_end) expect_consistent(image);
  }

  // A host file with `content`, dated `mtime`; returns its path.
  std::string host_file(const std::string& name, const std::string& content, time_t mtime = 981173106) {
    std::string path = dir.file(name);
    write_file(path, bytes_of(content));
    set_mtime(path, mtime);
    return path;
  }

  static void expect_consistent(const std::string& path) {
    ImageCheck c = check_image_bytes(read_file(path));
    EXPECT_TRUE(c.problems.empty()) << path << ":\n" << c.summary();
  }

  // Runs setup commands that must all succeed silently.
  void prepare(const std::string& commands, const std::string& on = "") {
    const std::string& target = on.empty() ? image : on;
    RunResult r = session(target, commands);
    ASSERT_EQ(r.err, "") << commands;
    ASSERT_EQ(r.status, 0);
  }

  TempDir dir;
  std::string image = dir.file("disk.win");
  bool consistent_at_end = true;
};

}  // namespace vaultix::test::core
