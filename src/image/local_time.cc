#include "image/local_time.h"

namespace vaultix {

#ifdef _WIN32
namespace {

// 28 years of the Gregorian calendar between 1901 and 2099 hold 7 leap
// days and whole weeks: a date moved by them keeps its day, month, time
// and weekday. Windows converts no time before 1970.
constexpr int64_t kCycleSeconds = int64_t{10227} * 86400;
constexpr int kCycleYears = 28;
constexpr int64_t kMargin = 2 * 86400;  // past any zone's offset from UTC

}  // namespace

bool local_time(int64_t unix_seconds, struct tm* out) {
  int cycles = 0;
  while (unix_seconds < kMargin) {
    unix_seconds += kCycleSeconds;
    ++cycles;
  }
  auto when = static_cast<__time64_t>(unix_seconds);
  if (_localtime64_s(out, &when) != 0) return false;
  out->tm_year -= cycles * kCycleYears;
  return true;
}
#else
bool local_time(int64_t unix_seconds, struct tm* out) {
  auto when = static_cast<time_t>(unix_seconds);
  return localtime_r(&when, out) != nullptr;
}
#endif

}  // namespace vaultix
