// Names with a number in them: numbered("f", 3) is "f3".
//
// Built by appending. At -O3, g++ 12 reports a false -Wrestrict inside
// std::string when a literal is put in front of a temporary string
// ("f" + std::to_string(3)), which breaks a Release build with -Werror.
#pragma once

#include <string>

namespace vaultix::test {

inline std::string numbered(const char* stem, long long n) {
  std::string name = stem;
  return name += std::to_string(n);
}

}  // namespace vaultix::test
