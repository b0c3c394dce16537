// What the host says of a file that std::filesystem does not: the space
// its data takes on the disk and its modification time to the host's
// finest step, asked the host's own way.
#pragma once

#include <cstdint>
#include <string>

namespace vaultix::test {

// Bytes of disk space the file holds (less than its size when sparse).
uint64_t allocated_bytes(const std::string& path);
// Modification time in nanoseconds since 1970 (-1 when there is no file).
int64_t mtime_ns(const std::string& path);

}  // namespace vaultix::test
