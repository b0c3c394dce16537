// What check_fuzzer runs for one input, shared with the test that replays
// the image seeds and saved inputs in an ordinary test binary.
//
// The input has the image fuzzer's layout (whatever comes before the first
// NUL is ignored), so the two share their seeds. The image goes through a
// check, a repair with an undo file, and the undo file, and these must
// hold: a check never writes; a repair never changes the file's size but
// to extend a file cut short to the groups its header names (inputs that
// name more than kMaxGrownBytes are only checked, to keep runs fast),
// writes nothing before it has saved an undo file, and makes no file but
// that one; a repair finds problems exactly when a check does; a repair
// that says all was repaired leaves an image that checks clean, both by
// the checker and by the tests' own independent reader; one that left
// problems leaves an image that a second repair does not change; the
// undo file gives the input back byte for byte; and the same repair a day
// later leaves the same bytes but for the dates of the slots it made.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "image/disk_format.h"
#include "support/image_check.h"

namespace vaultix::fuzz {

inline constexpr uint64_t kMaxGrownBytes = uint64_t{16} << 20;

// The size of the groups the input's header names (0 when it has no header).
inline uint64_t named_size(const std::vector<uint8_t>& b) {
  if (b.size() < 64 || std::memcmp(b.data(), "QLWA", 4) != 0) return 0;
  uint64_t sectors = (uint64_t{b[34]} << 8) | b[35], groups = (uint64_t{b[42]} << 8) | b[43];
  return groups * sectors * 512;
}

// Whether two repairs of the same image, made at times `ta` and `tb`, left
// the same bytes but for the dates of the slots they made (the repair's
// time): every byte that differs lies in a slot's date field that holds `ta`
// in `a` and `tb` in `b`. Slots lie at multiples of 64 in the image.
inline bool same_but_repair_dates(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t ta,
                                  uint32_t tb) {
  if (a.size() != b.size()) return false;
  auto date_at = [](const std::vector<uint8_t>& v, size_t at) {
    return (uint32_t{v[at]} << 24) | (uint32_t{v[at + 1]} << 16) | (uint32_t{v[at + 2]} << 8) | v[at + 3];
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    size_t date = (i & ~size_t{63}) + 52;
    if (i < date || i >= date + 4 || date + 4 > a.size() || date_at(a, date) != ta || date_at(b, date) != tb)
      return false;
  }
  return true;
}

// The first property the input breaks, or "" when it keeps them all.
// `dir` is a scratch folder of the caller's; `out` takes the checker's lines.
inline std::string check_input(const uint8_t* data, size_t size, const std::string& dir, FILE* out,
                               const std::function<uint32_t()>& ql_now = {}) {
  using vaultix::test::read_file;
  using vaultix::test::write_file;
  uint32_t last_time = 0;  // what the clock last told a repair
  auto clock = [&] {
    last_time = ql_now ? ql_now() : static_cast<uint32_t>(std::time(nullptr)) + kQlEpochOffset;
    return last_time;
  };
  auto run = [&](vaultix::check::CheckOptions o) {
    if (!o.ql_now) o.ql_now = clock;
    return vaultix::check::run_check(o, out);
  };
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::vector<uint8_t> input =
      nul ? std::vector<uint8_t>(nul + 1, data + size) : std::vector<uint8_t>(data, data + size);
  const std::string image = dir + "/disk.win", undo = dir + "/disk.undo", undo2 = dir + "/second.undo";
  std::filesystem::remove(undo);
  std::filesystem::remove(undo2);
  write_file(image, input);

  int checked = run({.image = image});
  if (read_file(image) != input) return "a check wrote";
  uint64_t grown = named_size(input);
  if (grown > kMaxGrownBytes) return "";
  int repaired = run({.image = image, .repair = true, .undo_path = undo});
  std::vector<uint8_t> after = read_file(image);
  uint32_t repaired_at = last_time;
  if (after.size() != input.size() && (after.size() != grown || grown < input.size()))
    return "a repair changed the size to " + std::to_string(after.size());
  for (const auto& f : std::filesystem::directory_iterator(dir))
    if (f.path() != image && f.path() != undo) return "a repair made " + f.path().filename().string();
  if (!std::filesystem::exists(undo) && after != input) return "a repair wrote without an undo file";
  if ((checked == 0) != (repaired == 0) || (checked == 8) != (repaired == 8))
    return "a check gave " + std::to_string(checked) + ", a repair " + std::to_string(repaired);
  if (checked == 0 && after != input) return "a repair changed a clean image";
  if (repaired == 1 && run({.image = image}) != 0) return "a repair left problems and said it did not";
  if (repaired == 1) {
    vaultix::test::ImageCheck ic = vaultix::test::check_image_bytes(after);
    if (!ic.problems.empty()) return "a repair left what an independent reader finds: " + ic.problems.front();
  }
  if (repaired == 4) {
    run({.image = image, .repair = true, .undo_path = undo2});
    if (read_file(image) != after) return "a second repair changed what the first left";
  }
  if (std::filesystem::exists(undo)) {
    if (run({.image = image, .apply_undo = undo}) != 0) return "the undo file was refused";
    if (read_file(image) != input) return "the undo file did not give the input back";
    // The same repair a day and a second later, on a fresh copy.
    std::filesystem::remove(undo);
    uint32_t later = repaired_at + 86401;
    run({.image = image, .repair = true, .undo_path = undo, .ql_now = [later] { return later; }});
    if (!same_but_repair_dates(after, read_file(image), repaired_at, later))
      return "a repair at another time decided otherwise";
    std::filesystem::remove(undo);
  }
  return "";
}

}  // namespace vaultix::fuzz
