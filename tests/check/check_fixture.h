// Running vaultix-check on images in a temporary folder, and the checks
// every case that repairs ends with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_session.h"
#include "support/host_file_facts.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test::check {

// vaultix-check with `args`, run in `cwd` (so the image's name is short).
inline RunResult run_check(const std::vector<std::string>& args, const std::string& cwd) {
  RunOptions o;
  o.program = check_binary();
  o.args = args;
  o.cwd = cwd;
  return run_vaultix(o);
}

// A check that finds nothing: exit 0, only the summary line, and the image
// neither changed nor touched, with or without -y.
inline void expect_clean_check(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  std::vector<uint8_t> before = read_file(path);
  int64_t mtime = mtime_ns(path);
  RunResult r = run_check({name}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(name + ": ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  // -y finds nothing to do either, and writes no undo file.
  RunResult y = run_check({"-y", "--undo", "clean.undo", name}, dir);
  EXPECT_EQ(y.status, 0) << y.out;
  EXPECT_EQ(y.out, r.out);
  EXPECT_FALSE(std::filesystem::exists(dir + "/clean.undo"));
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(mtime_ns(path), mtime);
  ImageCheck c = check_image_file(path);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

}  // namespace vaultix::test::check
