// The syntax of host paths, as the programs take them apart and put them
// together. Paths are bytes (UTF-8 on Windows); nothing here touches the
// host. Two rule sets, so that either can be tried on any host:
//
//   POSIX    '/' separates; '\' is an ordinary byte of a name.
//   Windows  '\' and '/' both separate; a drive ("C:", "C:\") and a UNC
//            root ("\\server\share\") begin a path and are no component.
//
// The programs use the rules of the host they were built for.
#pragma once

#include <cstddef>
#include <string>

namespace vaultix {

enum class PathRules { kPosix, kWindows };

#ifdef _WIN32
inline constexpr PathRules kHostPathRules = PathRules::kWindows;
#else
inline constexpr PathRules kHostPathRules = PathRules::kPosix;
#endif

bool is_separator(char c, PathRules rules = kHostPathRules);

// The length of the root `path` begins with, its separator included: "/"
// (POSIX and Windows), "C:" or "C:\" and "\\server\share\" (Windows); 0
// for a relative path.
size_t root_length(const std::string& path, PathRules rules = kHostPathRules);

// Where the last component of `path` begins: after its last separator or
// its root, else 0. A trailing separator is not passed over.
size_t last_component_start(const std::string& path, PathRules rules = kHostPathRules);

// The last component of `path`, trailing separators ignored: "b" for
// "a/b/"; empty for a root alone ("/", "C:\").
std::string last_component(const std::string& path, PathRules rules = kHostPathRules);

// The separator a join onto `dir` adds: '/' under POSIX; under Windows the
// last one `dir` holds, so a path keeps the form the user wrote it in and
// messages show it so, and '/' where it holds none, so that a relative
// name ("backup") gives the same messages on every host.
char separator_for(const std::string& dir, PathRules rules = kHostPathRules);

// `name` inside the folder `dir`: no separator is added where `dir` ends in
// one, nor (Windows) after a bare drive, where "C:x" is x in that drive's
// current folder.
std::string join_path(const std::string& dir, const std::string& name, PathRules rules = kHostPathRules);

}  // namespace vaultix
