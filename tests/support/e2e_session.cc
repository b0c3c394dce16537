/*
 * Runs the binary through run_vaultix and builds, independently of it, the text and dates a test
 * compares with the result. session() feeds commands and returns the run, whose output split_eom()
 * cuts into responses. The listing helpers share name_and_length() and date_text(), so a change to
 * either alters the expected lines of several kinds at once.
 */
#include "support/e2e_session.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/host_path.h"
#include "support/image_check.h"

namespace vaultix::test::core {

std::string with_eom(const std::vector<std::string>& responses) {
  std::string all;
  for (const auto& r : responses) all += r + kEom;
  return all;
}

std::vector<std::string> split_eom(const std::string& out) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Two markers in a row give an empty element, so a response that prints nothing still holds its
  // place in the list. Text that ends in a marker adds no element after it, which makes this the
  // reverse of with_eom().
  for (size_t at; (at = out.find(kEom, from)) != std::string::npos; from = at + kEom.size())
    parts.push_back(out.substr(from, at - from));
  if (from < out.size()) parts.push_back(out.substr(from));
  return parts;
}

void format_with_binary(const std::string& path, int megabytes, const std::string& label) {
  RunResult r = run_vaultix({.args = {"-W", "-c", "pwd", path, std::to_string(megabytes), label}});
  std::vector<uint8_t> head = read_file(path);
  // The size is tested before memcmp, which would otherwise read past the end of a shorter file.
  if (r.status != 0 || head.size() < 4 || std::memcmp(head.data(), "QLWA", 4) != 0)
    throw std::runtime_error("format of " + path + " failed: " + r.err);
}

RunResult session(const std::string& image, const std::string& input, bool rw, RunOptions base) {
  // base is a copy, so the caller's options stay as they were; args and input set in it are
  // replaced here.
  base.args.clear();
  if (rw) base.args.push_back("-w");
  base.args.push_back(image);
  base.input = input;
  return run_vaultix(base);
}

std::string quiet_lines(size_t n) {
  std::string all;
  for (size_t i = 0; i < n; ++i) all += kEom;
  return all;
}

std::string format_progress(uint32_t root_group, uint32_t total_groups) {
  std::string text = "Formatting ....";
  uint32_t step = total_groups / 20, threshold = step;
  int percent = 5;
  for (uint32_t g = root_group; g < total_groups; ++g) {
    // At most one figure is added per group, once g has passed the threshold. With 2048 groups the
    // step is 102, so 5% comes at group 103 and 100% at group 2041; with 2000 groups the last
    // threshold is 2000 itself, which g never passes, and the figures end at 95%.
    if (threshold < g) {
      char figure[32];
      // The figure is five characters wide and the five backspaces return the cursor to its start,
      // so the next one overwrites it.
      std::snprintf(figure, sizeof figure, " %3d%%\b\b\b\b\b", percent);
      text += figure;
      threshold += step;
      percent += 5;
    }
  }
  return text + " Done\n";
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

#ifdef _WIN32
void set_mtime(const std::string& path, time_t unix_seconds) {
  // FILETIME counts 100 ns from 1601; folders open only with backup semantics.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(fs_path(path).c_str(), FILE_WRITE_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path + " to date it");
  // A time before 1970 wraps in the cast and the addition wraps it back: -1 becomes 11644473599
  // seconds after 1601.
  uint64_t ticks = (static_cast<uint64_t>(unix_seconds) + 11644473600u) * 10000000u;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The result is kept until the handle is closed, so that a failure does not leak it.
  bool dated = SetFileTime(h, nullptr, &t, &t) != 0;
  CloseHandle(h);
  if (!dated) throw std::runtime_error("SetFileTime " + path);
}
#else
void set_mtime(const std::string& path, time_t unix_seconds) {
  timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}
#endif

void write_host(const std::string& path, const std::string& bytes, time_t mtime) {
  write_file(path, bytes_of(bytes));
  // Dating comes last because writing the file would set a new modification time.
  set_mtime(path, mtime);
}

// Calendar arithmetic of its own rather than timegm and gmtime_r: the
// Windows runtime has neither, and its own refuse times before 1970, which
// QL dates reach back to.
time_t utc_time(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  sys_days date{std::chrono::year{year} / month / day};
  return static_cast<time_t>(date.time_since_epoch() / 1s) + hour * 3600 + minute * 60 + second;
}

namespace {

std::string name_and_length(const std::string& shown, int32_t data_length) {
  std::string line = shown;
  // A name longer than 36 characters is kept whole and pushes the length to the right.
  if (line.size() < 36) line.append(36 - line.size(), ' ');
  char buf[32];
  std::snprintf(buf, sizeof buf, "  %8d ", data_length);
  return line + buf;
}

}  // namespace

std::string date_text(time_t unix_date) {
  using namespace std::chrono;
  sys_seconds moment{seconds{unix_date}};
  // Rounding down rather than towards zero keeps the time of day non-negative before 1970: -1
  // gives 31-12-69 23:59:59.
  sys_days day = floor<days>(moment);
  year_month_day date{day};
  hh_mm_ss time{moment - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u-%02u-%02d %02ld:%02ld:%02ld ", unsigned{date.day()}, unsigned{date.month()},
                int{date.year()} % 100, static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()), static_cast<long>(time.seconds().count()));
  return buf;
}

std::string dir_line(const std::string& shown, int32_t data_length) {
  return name_and_length(shown, data_length) + "      (Directory) \n";
}

std::string file_line(const std::string& shown, int32_t data_length, time_t unix_date) {
  return name_and_length(shown, data_length) + date_text(unix_date) + "\n";
}

std::string exe_line(const std::string& shown, int32_t data_length, time_t unix_date, int32_t dataspace) {
  return name_and_length(shown, data_length) + date_text(unix_date) + "(" + std::to_string(dataspace) + ") \n";
}

}  // namespace vaultix::test::core
