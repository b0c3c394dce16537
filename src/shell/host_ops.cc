#include "shell/host_ops.h"

#include <cstdlib>

namespace vaultix {

namespace {

FILE* open_host_pipe(const char* command) {
  // Mode "w": this C library refuses "wb" for popen.
  return popen(command, "w");
}

const HostOps kHostOps = {std::fopen, open_host_pipe, pclose, std::system};
const HostOps* g_ops = &kHostOps;

}  // namespace

const HostOps& host_ops() { return *g_ops; }
void set_host_ops(const HostOps* ops) { g_ops = ops != nullptr ? ops : &kHostOps; }

}  // namespace vaultix
