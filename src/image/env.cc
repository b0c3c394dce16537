/*
 * Holds the process-wide choice of Env and two helpers built on the Env and File interfaces.
 */
#include "image/env.h"

#include <cerrno>

namespace vaultix {

namespace {

Env* g_default = nullptr;  // null: the host's own

}  // namespace

Env* default_env() { return g_default != nullptr ? g_default : host_env(); }
void set_default_env(Env* env) { g_default = env; }

bool same_file(Env& env, const std::string& path, File& file) {
  PathStat st;
  if (env.stat(path, &st) != 0) return false;
  FileId id = file.id();
  // An all-zero id identifies nothing, so two files without ids do not count as the same.
  return id != FileId{} && st.id == id;
}

int write_fully(File& file, const void* buf, size_t n, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t put = file.write_at(p, n, offset);
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes makes no progress; retrying it could loop for ever.
    if (put <= 0) return put < 0 ? errno : EIO;
    p += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return 0;
}

}  // namespace vaultix
