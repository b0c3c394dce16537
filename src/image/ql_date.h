// QL dates: unsigned seconds from 1961-01-01 00:00 UTC, so they run to
// 2097-02-06 06:28:15. A Unix time outside that range has no QL date; it is
// stored as the nearest end, as Linux file systems clamp a time to theirs.
//
// A directory entry handed out by the directory code holds its date as Unix
// seconds modulo 2^32 (the QL date minus the epoch offset, wrapping); read
// it through `entry_unix_date`, never as a signed 32-bit time, which would
// put every date from 2038 on before 1962.
#pragma once

#include <cstdint>

#include "image/disk_format.h"

namespace vaultix {

inline constexpr int64_t kFirstQlUnixDate = -int64_t{kQlEpochOffset};
inline constexpr int64_t kLastQlUnixDate = int64_t{UINT32_MAX} - int64_t{kQlEpochOffset};

inline int64_t unix_date_of_ql(uint32_t ql_date) { return int64_t{ql_date} - int64_t{kQlEpochOffset}; }

inline uint32_t ql_date_of_unix(int64_t unix_date) {
  if (unix_date < kFirstQlUnixDate) unix_date = kFirstQlUnixDate;
  if (unix_date > kLastQlUnixDate) unix_date = kLastQlUnixDate;
  return static_cast<uint32_t>(unix_date + int64_t{kQlEpochOffset});
}

inline int64_t entry_unix_date(const DirEntry& converted) {
  return unix_date_of_ql(converted.date + kQlEpochOffset);
}

}  // namespace vaultix
