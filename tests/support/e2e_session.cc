#include "support/e2e_session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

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
  for (size_t at; (at = out.find(kEom, from)) != std::string::npos; from = at + kEom.size())
    parts.push_back(out.substr(from, at - from));
  if (from < out.size()) parts.push_back(out.substr(from));
  return parts;
}

void format_with_binary(const std::string& path, int megabytes, const std::string& label) {
  RunResult r = run_vaultix({.args = {"-W", "-c", "pwd", path, std::to_string(megabytes), label}});
  std::vector<uint8_t> head = load_file(path);
  if (r.status != 0 || head.size() < 4 || std::memcmp(head.data(), "QLWA", 4) != 0)
    throw std::runtime_error("format of " + path + " failed: " + r.err);
}

RunResult session(const std::string& image, const std::string& input, bool rw, RunOptions base) {
  base.args.clear();
  if (rw) base.args.push_back("-w");
  base.args.push_back(image);
  base.input = input;
  return run_vaultix(base);
}

std::string format_progress(uint32_t root_group, uint32_t total_groups) {
  std::string text = "Formatting ....";
  uint32_t step = total_groups / 20, threshold = step;
  int percent = 5;
  for (uint32_t g = root_group; g < total_groups; ++g) {
    if (threshold < g) {
      char figure[32];
      std::snprintf(figure, sizeof figure, " %3d%%\b\b\b\b\b", percent);
      text += figure;
      threshold += step;
      percent += 5;
    }
  }
  return text + " Done\n";
}

std::vector<uint8_t> load_file(const std::string& path) { return read_file(path); }

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void set_mtime(const std::string& path, time_t unix_seconds) {
  timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

time_t utc_time(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

uint32_t group_bytes_of(const std::vector<uint8_t>& image) { return uint32_t{be16(image, 34)} * 512; }

size_t file_byte_offset(const std::vector<uint8_t>& image, uint16_t first, size_t pos) {
  uint32_t gb = group_bytes_of(image);
  uint16_t g = first;
  for (size_t skip = pos / gb; skip > 0; --skip) g = be16(image, 64 + 2 * size_t{g});
  if (g == 0) throw std::runtime_error("chain ends before the position");
  return size_t{g} * gb + pos % gb;
}

size_t root_slot_offset(const std::vector<uint8_t>& image, size_t k) {
  return file_byte_offset(image, be16(image, 52), 64 * k);
}

size_t slot_offset(const std::vector<uint8_t>& image, const std::string& name) {
  std::function<bool(uint16_t, uint32_t, size_t&, int)> search = [&](uint16_t first, uint32_t length, size_t& at,
                                                                     int depth) {
    if (depth > 16) return false;
    for (size_t k = 1; 64 * (k + 1) <= length; ++k) {
      size_t off = file_byte_offset(image, first, 64 * k);
      uint16_t len = be16(image, off + 14);
      if (len == name.size() && len <= 36 && std::memcmp(&image[off + 16], name.data(), len) == 0) {
        at = off;
        return true;
      }
      if (be16(image, off + 4) == 0x00FF && be32(image, off) >= 64 &&
          search(be16(image, off + 58), be32(image, off), at, depth + 1))
        return true;
    }
    return false;
  };
  size_t at = 0;
  if (!search(be16(image, 52), be32(image, 54), at, 0)) throw std::runtime_error("no slot named " + name);
  return at;
}

namespace {

std::string name_and_length(const std::string& shown, int32_t data_length) {
  std::string line = shown;
  if (line.size() < 36) line.append(36 - line.size(), ' ');
  char buf[32];
  std::snprintf(buf, sizeof buf, "  %8d ", data_length);
  return line + buf;
}

}  // namespace

std::string date_text(time_t unix_date) {
  tm t{};
  gmtime_r(&unix_date, &t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d-%m-%y %H:%M:%S ", &t);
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

std::string xtcc(uint32_t dataspace) {
  std::string t = "XTcc";
  for (int i = 3; i >= 0; --i) t += static_cast<char>(dataspace >> (8 * i));
  return t;
}

}  // namespace vaultix::test::core
