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
// problems leaves an image that a second repair does not change; and the
// undo file gives the input back byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "support/image_check.h"

namespace vaultix::fuzz {

inline constexpr uint64_t kMaxGrownBytes = uint64_t{16} << 20;

// The size of the groups the input's header names (0 when it has no header).
inline uint64_t named_size(const std::vector<uint8_t>& b) {
  if (b.size() < 64 || std::memcmp(b.data(), "QLWA", 4) != 0) return 0;
  uint64_t sectors = (uint64_t{b[34]} << 8) | b[35], groups = (uint64_t{b[42]} << 8) | b[43];
  return groups * sectors * 512;
}

// The first property the input breaks, or "" when it keeps them all.
// `dir` is a scratch folder of the caller's; `out` takes the checker's lines.
inline std::string check_input(const uint8_t* data, size_t size, const std::string& dir, FILE* out) {
  using vaultix::test::read_file;
  using vaultix::test::write_file;
  auto run = [&](vaultix::check::CheckOptions o) { return vaultix::check::run_check(o, out); };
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
  }
  return "";
}

}  // namespace vaultix::fuzz
