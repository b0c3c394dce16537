/*
 * Finished files add to running totals, and one line on standard error is rewritten from them,
 * with redraws held back by the time since the last.
 */
#include "copy/progress.h"

namespace vaultix::copy {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);

double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

Progress::Progress(bool enabled, uint64_t total_files, uint64_t total_bytes)
    : enabled_(enabled), total_files_(total_files), total_bytes_(total_bytes) {
  start_ = last_draw_ = std::chrono::steady_clock::now();
}

Progress::~Progress() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::file_done(uint64_t bytes) {
  ++files_;
  bytes_ += bytes;
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // The last file is drawn however soon it comes. The first draw waits too, since last_draw_
  // starts at construction.
  if (now - last_draw_ < kRedraw && files_ != total_files_) return;
  last_draw_ = now;
  draw();
}

void Progress::draw() {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  double rate = seconds > 0 ? megabytes(bytes_) / seconds : 0;
  // With 30 of 90 MB done in 10 s, the rate is 3 MB/s and 20 s are left.
  double left = rate > 0 ? megabytes(total_bytes_ - bytes_) / rate : 0;
  std::fprintf(stderr, "\r\033[K%llu/%llu files, %.1f/%.1f MB, %.1f MB/s, %.0f s left",
               static_cast<unsigned long long>(files_), static_cast<unsigned long long>(total_files_),
               megabytes(bytes_), megabytes(total_bytes_), rate, left);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace vaultix::copy
