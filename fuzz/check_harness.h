// What check_fuzzer runs for one input, shared with the test that replays
// the image seeds and saved inputs in an ordinary test binary.
//
// The input has the image fuzzer's layout (whatever comes before the first
// NUL is ignored), so the two share their seeds. The image goes through a
// check, a repair with an undo file, and the undo file, and these must
// hold: a check never writes; a repair never changes the file's size; a
// check that found nothing leaves nothing for a repair; a repair that says
// all was repaired leaves an image that checks clean; one that left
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
  int repaired = run({.image = image, .repair = true, .undo_path = undo});
  std::vector<uint8_t> after = read_file(image);
  if (after.size() != input.size()) return "a repair changed the size";
  if (checked == 0 && (repaired != 0 || after != input)) return "a repair changed a clean image";
  if (repaired == 1 && run({.image = image}) != 0) return "a repair left problems and said it did not";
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
