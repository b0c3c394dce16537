// Local time of every date a QL date can hold, in UTC: the same calendar on
// every host, also before 1970, which Windows' C library does not convert.
#include "image/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "image/ql_date.h"

namespace vaultix::test {
namespace {

// TZ=UTC while a test runs; what was there before, after it.
class InUtc : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) before_ = tz;
    set_tz("UTC");
  }
  void TearDown() override { set_tz(before_ ? before_->c_str() : nullptr); }

 private:
  static void set_tz(const char* value) {
#ifdef _WIN32
    _putenv_s("TZ", value != nullptr ? value : "");
    _tzset();
#else
    if (value != nullptr)
      setenv("TZ", value, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }
  std::optional<std::string> before_;
};

std::string shown(int64_t unix_seconds) {
  struct tm t;
  if (!local_time(unix_seconds, &t)) return "none";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
  return buf;
}

TEST_F(InUtc, EveryQlDateHasItsCalendarDate) {
  struct {
    int64_t unix_seconds;
    const char* date;
  } const kDates[] = {
      {kFirstQlUnixDate, "1961-01-01 00:00:00"},     {kFirstQlUnixDate + 86399, "1961-01-01 23:59:59"},
      {-68169600, "1967-11-04 00:00:00"},            {-1, "1969-12-31 23:59:59"},
      {0, "1970-01-01 00:00:00"},                    {951782400, "2000-02-29 00:00:00"},
      {1709164800, "2024-02-29 00:00:00"},           {kLastQlUnixDate, "2097-02-06 06:28:15"},
      {-283996800 + 59 * 86400, "1961-03-01 00:00:00"},
  };
  for (const auto& d : kDates) EXPECT_EQ(shown(d.unix_seconds), d.date) << d.unix_seconds;
}

}  // namespace
}  // namespace vaultix::test
