// Unix seconds as the local calendar time of the host's time zone (TZ, or
// the system's own), the same on every host for every time a QL date can
// hold (1961 to 2097).
#pragma once

#include <cstdint>
#include <ctime>

namespace vaultix {

// False when the host cannot convert it.
bool local_time(int64_t unix_seconds, struct tm* out);

}  // namespace vaultix
