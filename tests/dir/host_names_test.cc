// The QL/host name mapping under both path rule sets, on every host: under
// the Windows rules no QL name may show as a host name that leaves its
// folder or names a drive or a stream, and every name maps back.
#include "dir/host_names.h"

#include <gtest/gtest.h>

#include <string>

namespace vaultix {
namespace {

struct Mapping {
  PathRules rules;
  std::string full, dir, host;
};

TEST(HostNames, EachRuleSetEscapesWhatItsHostCannotName) {
  const Mapping cases[] = {
      {PathRules::kPosix, "a\\b", "", "a\\b"},
      {PathRules::kPosix, "C:x", "", "C:x"},
      {PathRules::kPosix, "a/b%2F", "", "a%2Fb%252F"},
      {PathRules::kPosix, "q%5C", "", "q%5C"},  // not an escape there: kept
      {PathRules::kWindows, "a/b", "", "a%2Fb"},
      {PathRules::kWindows, "g_..\\..\\evil", "g", "..%5C..%5Cevil"},
      {PathRules::kWindows, "C:\\src", "", "C%3A%5Csrc"},
      {PathRules::kWindows, "x:stream", "", "x%3Astream"},
      {PathRules::kWindows, "w*?\"<>|", "", "w%2A%3F%22%3C%3E%7C"},
      {PathRules::kWindows, "q%5C", "", "q%255C"},
      {PathRules::kWindows, "100%", "", "100%"},
  };
  for (const Mapping& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(host_name(c.full, c.dir, c.rules), c.host);
    EXPECT_EQ(ql_full_name(c.host, c.dir, c.rules), c.full);
    EXPECT_TRUE(shows_as_itself(c.host, c.dir, c.rules));
  }
}

TEST(HostNames, WindowsEscapesNameTheirBytesOnlyThere) {
  EXPECT_EQ(ql_full_name("a%5Cb", "", PathRules::kPosix), "a%5Cb");
  EXPECT_EQ(ql_full_name("a%5cb", "", PathRules::kWindows), "a\\b");
  EXPECT_EQ(ql_full_name("a%2fb", "", PathRules::kPosix), "a/b");
  EXPECT_FALSE(shows_as_itself("a%5cb", "", PathRules::kWindows));  // we would write %5C
}

}  // namespace
}  // namespace vaultix
