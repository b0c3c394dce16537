/*
 * Converts between UTF-8 strings and std::filesystem paths by way of char8_t text, which
 * std::filesystem::path takes as UTF-8.
 */
#include "support/host_path.h"

namespace vaultix::test {

std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vaultix::test
