// Arguments and environment reach the programs in UTF-8 on every host.
#include "image/utf8_arguments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vaultix::test {
namespace {

const char kName[] = "Gr\xc3\xbc\xc3\x9f" "e";  // Grüße

TEST(Utf8Arguments, AreMainsArgumentsOrTheWideCommandLines) {
  char program[] = "program";
  char word[] = "word";
  char* argv[] = {program, word, nullptr};
  Utf8Arguments args(2, argv);
  ASSERT_GE(args.argc(), 1);
  EXPECT_EQ(args.argv()[args.argc()], nullptr);
#ifdef _WIN32
  EXPECT_NE(std::string(args.argv()[0]).find(".exe"), std::string::npos) << "this process's own command line";
#else
  EXPECT_EQ(args.argc(), 2);
  EXPECT_STREQ(args.argv()[1], "word");
#endif
}

TEST(EnvironmentVariable, IsUtf8OrNothing) {
#ifdef _WIN32
  _wputenv_s(L"VAULTIX_TEST_NAME", L"Gr\u00fc\u00dfe");  // as the system holds it: UTF-16
#else
  setenv("VAULTIX_TEST_NAME", kName, 1);
#endif
  EXPECT_EQ(environment_variable("VAULTIX_TEST_NAME"), std::string(kName));
  EXPECT_EQ(environment_variable("VAULTIX_TEST_NOT_SET"), std::nullopt);
}

}  // namespace
}  // namespace vaultix::test
