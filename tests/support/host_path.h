// Host paths as the tests hold them, UTF-8 strings, and as std::filesystem
// holds them: the same bytes on Linux, UTF-16 on Windows, where a plain
// std::string would be read in the system's code page instead.
#pragma once

#include <filesystem>
#include <string>

namespace vaultix::test {

std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_of(const std::filesystem::path& path);

// The host's separator: paths the tests build to hand to a program are in
// the host's own form.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

}  // namespace vaultix::test
