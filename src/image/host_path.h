// The syntax of host paths, as the programs take them apart: '/'
// separates components, and on Windows '\' does too and a drive ("C:")
// may begin a path. Paths are joined with '/' on every host (Windows
// takes it), so that the same words give the same paths and messages.
#pragma once

#include <cstddef>
#include <string>

namespace vaultix {

bool is_path_separator(char c);

// Where the last component of `path` begins: after its last separator
// (or, on Windows, after a drive's colon), else 0.
size_t last_component_start(const std::string& path);

}  // namespace vaultix
