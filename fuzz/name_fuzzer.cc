// libFuzzer target: the mount's mapping between QL names and host names.
// Input: a directory's full name, a NUL, then a name (NUL-free, as both a
// QL full name and a host component). These must hold:
// - a QL name shows as a usable host component (no '/', no NUL, not "."
//   or ".."), and one that begins with its directory's name and '_' maps
//   back to itself, and shows as itself;
// - a host name holding no '%' is taken as it is (shows as itself).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dir/host_names.h"

namespace {

void fail(const char* what, const std::string& dir, const std::string& name) {
  std::fprintf(stderr, "name_fuzzer: %s (directory \"%s\", name \"%s\")\n", what, dir.c_str(), name.c_str());
  std::abort();
}

bool usable_component(const std::string& h) {
  return !h.empty() && h != "." && h != ".." && h.find('/') == std::string::npos &&
         h.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (nul == nullptr) return 0;
  std::string dir(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));
  std::string name(reinterpret_cast<const char*>(nul + 1), size - static_cast<size_t>(nul + 1 - data));
  if (name.find('\0') != std::string::npos) return 0;
  using vaultix::host_name;
  using vaultix::ql_full_name;
  using vaultix::shows_as_itself;

  // An entry without a name has nothing to show; every other one does.
  if (!name.empty()) {
    std::string host = host_name(name, dir);
    if (!usable_component(host)) fail("a QL name shows as no usable host name", dir, name);
    bool relative = dir.empty() || (name.size() > dir.size() + 1 && name.compare(0, dir.size(), dir) == 0 &&
                                    name[dir.size()] == '_');
    if (relative && ql_full_name(host, dir) != name) fail("a QL name does not map back", dir, name);
    if (relative && !shows_as_itself(host, dir)) fail("a shown name is not taken back", dir, name);
  }
  if (usable_component(name) && name.find('%') == std::string::npos && !shows_as_itself(name, dir))
    fail("a plain host name is refused", dir, name);
  return 0;
}
