/*
 * Asks the operating system for a file's disk usage and modification time, with one implementation
 * for Windows and one for POSIX. The two questions differ on failure: allocated_bytes() throws,
 * while mtime_ns() returns -1.
 */
#include "support/host_file_facts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <stdexcept>

#include "support/host_path.h"

namespace vaultix::test {

#ifdef _WIN32

namespace {

// A handle for asking about a file, folders included.
HANDLE open_for_facts(const std::string& path) {
  // Sharing everything lets the question succeed while another handle has the file open for
  // writing.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return CreateFileW(fs_path(path).c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

uint64_t allocated_bytes(const std::string& path) {
  HANDLE h = open_for_facts(path);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  FILE_STANDARD_INFO info{};
  bool known = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) != 0;
  CloseHandle(h);
  if (!known) throw std::runtime_error("cannot ask about " + path);
  return static_cast<uint64_t>(info.AllocationSize.QuadPart);
}

int64_t mtime_ns(const std::string& path) {
  HANDLE h = open_for_facts(path);
  if (h == INVALID_HANDLE_VALUE) return -1;
  FILETIME written{};
  bool known = GetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  if (!known) return -1;
  // FILETIME counts 100 ns from 1601.
  int64_t ticks = static_cast<int64_t>((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
  // The constant is the number of ticks from 1601 to 1970. One second after 1970 is
  // 116444736010000000 ticks, which leaves 10000000, or 1000000000 ns.
  return (ticks - 116444736000000000) * 100;
}

#else

uint64_t allocated_bytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  // On Linux st_blocks counts units of 512 bytes, whatever st_blksize says.
  return uint64_t(st.st_blocks) * 512;
}

int64_t mtime_ns(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

#endif

}  // namespace vaultix::test
