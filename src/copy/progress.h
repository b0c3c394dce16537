// The --progress line: files and bytes done of the whole, the rate and the
// time left, redrawn in place on standard error at most a few times a
// second, and cleared when the copy ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace vaultix::copy {

class Progress {
 public:
  // Shows nothing unless `enabled` (the caller asks whether standard
  // error is a terminal).
  Progress(bool enabled, uint64_t total_files, uint64_t total_bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void file_done(uint64_t bytes);

 private:
  void draw();
  bool enabled_;
  uint64_t total_files_, total_bytes_;
  uint64_t files_ = 0, bytes_ = 0;
  std::chrono::steady_clock::time_point start_, last_draw_;
  bool drawn_ = false;
};

}  // namespace vaultix::copy
