/*
 * Supplies what test runs need around the child process: the paths of the binaries and data, a
 * temporary directory per test, and the environment handed to the child.
 */
#include "support/run_vaultix.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "support/child_environment.h"
#include "support/host_path.h"

namespace vaultix::test {

std::string vaultix_binary() { return VAULTIX_BINARY; }
std::string check_binary() { return VAULTIX_CHECK_BINARY; }
std::string realdata_dir() { return VAULTIX_REALDATA; }

#ifdef _WIN32
// Windows has no mkdtemp: a random name, tried until one is free.
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937 pick(seed());
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "vaultix-test-";
    for (int i = 0; i < 6; ++i) name += letters[pick() % letters.size()];
    std::error_code ec;
    // An existing directory gives false without an error, so a name already taken leads to another
    // attempt.
    if (std::filesystem::create_directory(base / name, ec) && !ec) {
      path_ = utf8_of(base / name);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory in " + utf8_of(base));
}
#else
TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
  // path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vaultix-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
#endif

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a file that cannot be removed, which would end the
  // program from a destructor.
  std::filesystem::remove_all(fs_path(path_), ec);
}

// Inherited entries that o.env replaces are dropped first, as a name listed twice would be
// ambiguous: LANG=de gives way to LANG=C.
std::vector<std::string> child_environment(const std::vector<std::string>& inherited, const RunOptions& o) {
  std::vector<std::string> env;
  for (const std::string& entry : inherited) {
    std::string name = entry.substr(0, entry.find('='));
    bool drop = name == "TZ";
    for (const auto& u : o.unset_env) drop = drop || name == u;
    for (const auto& a : o.env) drop = drop || name == a.substr(0, a.find('='));
    if (!drop) env.push_back(entry);
  }
  env.push_back("TZ=UTC");
  for (const auto& a : o.env) env.push_back(a);
  return env;
}

}  // namespace vaultix::test
