// The environment a program under test starts with: the test's own, with
// TZ=UTC and the run's additions and removals, shared by the POSIX and the
// Windows ways of starting it.
#pragma once

#include <string>
#include <vector>

#include "support/run_vaultix.h"

namespace vaultix::test {

// `inherited` holds NAME=VALUE entries; a name the run sets or removes, and
// TZ, are dropped from it before TZ=UTC and the run's own are added.
std::vector<std::string> child_environment(const std::vector<std::string>& inherited, const RunOptions& options);

}  // namespace vaultix::test
