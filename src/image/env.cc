#include "image/env.h"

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
  return id != FileId{} && st.id == id;
}

}  // namespace vaultix
