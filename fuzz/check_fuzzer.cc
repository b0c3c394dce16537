// libFuzzer target: arbitrary image bytes through vaultix-check's check,
// repair and undo. The input has the image fuzzer's layout (whatever comes
// before the first NUL is ignored), so the two share their seeds.
//
// For every input: no crash or hang; a repair never changes the file's
// size; its undo file gives the input back byte for byte; a repair that
// says all was repaired leaves an image that checks clean; and one that
// left problems leaves an image that a second repair does not change.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "check/check_run.h"
#include "support/image_check.h"

namespace {

std::string g_dir;
FILE* g_null = nullptr;

int run(const std::vector<std::string>& args) {
  vaultix::check::CheckOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-y")
      o.repair = true;
    else if (args[i] == "--undo")
      o.undo_path = args[++i];
    else if (args[i] == "--apply-undo")
      o.apply_undo = args[++i];
    else
      o.image = args[i];
  }
  return vaultix::check::run_check(o, g_null);
}

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/vaultix-check-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  g_null = std::fopen("/dev/null", "w");
  std::atexit([] { std::filesystem::remove_all(g_dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vaultix::test::read_file;
  using vaultix::test::write_file;
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::vector<uint8_t> input =
      nul ? std::vector<uint8_t>(nul + 1, data + size) : std::vector<uint8_t>(data, data + size);
  const std::string image = g_dir + "/disk.win", undo = g_dir + "/disk.undo", undo2 = g_dir + "/second.undo";
  std::filesystem::remove(undo);
  std::filesystem::remove(undo2);
  write_file(image, input);

  int checked = run({image});
  require(read_file(image) == input);  // a check never writes
  int repaired = run({"-y", "--undo", undo, image});
  std::vector<uint8_t> after = read_file(image);
  require(after.size() == input.size());
  if (checked == 0) require(repaired == 0 && after == input);
  if (repaired == 1) require(run({image}) == 0);
  if (repaired == 4) {
    run({"-y", "--undo", undo2, image});
    require(read_file(image) == after);
  }
  if (std::filesystem::exists(undo)) {
    require(run({"--apply-undo", undo, image}) == 0);
    require(read_file(image) == input);
  }
  return 0;
}
