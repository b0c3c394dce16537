/*
 * Points the whole process at one table of host operations.
 */
#include "shell/host_ops.h"

#include <cstdlib>

#include "shell/pipe_output.h"

namespace vaultix {

namespace {

const HostOps kHostOps = {std::fopen, open_pipe_output, close_pipe_output, std::system};
const HostOps* g_ops = &kHostOps;

}  // namespace

const HostOps& host_ops() { return *g_ops; }
// Not copied: `ops` must stay alive while it is set.
void set_host_ops(const HostOps* ops) { g_ops = ops != nullptr ? ops : &kHostOps; }

}  // namespace vaultix
