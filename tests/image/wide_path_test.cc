// Host paths in UTF-16: UTF-8 as the system reads it, and every other byte
// kept, so that each name maps both ways.
#include "image/wide_path.h"

#include <gtest/gtest.h>

#include <string>


namespace vaultix::test {
namespace {

struct Case {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

class WidePath : public testing::TestWithParam<Case> {};

TEST_P(WidePath, MapsBothWays) {
  const Case& c = GetParam();
  EXPECT_EQ(wide_path(c.utf8), c.wide);
  EXPECT_EQ(utf8_path(c.wide), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WidePath,
    testing::Values(Case{"Ascii", "C:\\QXL.WIN", L"C:\\QXL.WIN"},
                    Case{"TwoAndThreeByteForms", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac",
                         {L'G', L'r', 0xFC, 0xDF, L'e', L' ', 0x20AC}},
                    Case{"BeyondTheBasicPlaneAsASurrogatePair", "\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},
                    Case{"AByteThatIsNotUtf8", "a\xe9" "b", {L'a', 0xF7E9, L'b'}},
                    Case{"ASequenceCutShort", "\xe2\x82", {0xF7E2, 0xF782}},
                    Case{"AnOverlongSlash", "\xc0\xaf", {0xF7C0, 0xF7AF}},
                    Case{"AnEncodedSurrogate", "\xed\xa0\x80", {0xF7ED, 0xF7A0, 0xF780}},
                    Case{"PastTheLastCodePoint", "\xf4\x90\x80\x80", {0xF7F4, 0xF790, 0xF780, 0xF780}}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(WideHostName, ReadsBackAsItself) {
  // A lone surrogate cannot be said in UTF-8: it reads as U+FFFD.
  EXPECT_EQ(utf8_path(std::wstring{L'x', 0xDC80}), "x\xef\xbf\xbd");
  EXPECT_EQ(utf8_path(std::wstring{0xD800, L'y'}), "\xef\xbf\xbdy");
  // The escape characters themselves come back as they were.
  std::wstring escapes{0xF780, 0xF7FF};
  EXPECT_EQ(wide_path(utf8_path(escapes)), escapes);
}

}  // namespace
}  // namespace vaultix::test
