// What the shell asks of the host beyond the image: opening redirection
// files, starting pipe commands, running shell commands. A harness that
// feeds arbitrary command lines substitutes stubs so that fuzzed text never
// reaches the host's command processor or file system.
#pragma once

#include <cstdio>

namespace vaultix {

struct HostOps {
  FILE* (*open_file)(const char* path, const char* mode);
  FILE* (*open_pipe)(const char* command);
  int (*close_pipe)(FILE* pipe);
  int (*run_command)(const char* command);
};

const HostOps& host_ops();
void set_host_ops(const HostOps* ops);  // null restores the host's own

}  // namespace vaultix
