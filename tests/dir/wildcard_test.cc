// The wildcard matcher of name lookups: the same answers as the C
// library's fnmatch with no flags (which Linux builds used before), on
// every host.
#include "dir/wildcard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace vaultix::test {
namespace {

struct Case {
  const char* pattern;
  const char* name;
  bool matches;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
#ifndef _WIN32
    EXPECT_EQ(fnmatch(c.pattern, c.name, 0) == 0, c.matches) << "the table disagrees with fnmatch: " << c.pattern;
#endif
  }
}

// What lookups meet: mkdir's "name_*", and the patterns of copy and delete.
TEST(Wildcard, StarsAndQuestionMarks) {
  expect_cases({{"a_*", "a_x_y", true},      {"a_*", "a_", true},        {"a_*", "a", false},
                {"*", "", true},             {"*", "anything", true},    {"", "", true},
                {"", "a", false},            {"a", "", false},           {"*_bas", "win1_prog_bas", true},
                {"*_bas", "prog_BAS", false},  // letters keep their case
                {"?", "a", true},            {"?", "", false},           {"??", "a", false},
                {"a?c", "abc", true},        {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
                {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                {"\xe9*", "\xe9t\xe9", true}});
}

TEST(Wildcard, BackslashQuotes) {
  expect_cases({{"\\*", "*", true},  {"\\*", "a", false},  {"a\\", "a", false},
                {"a\\", "a\\", false}, {"\\a", "a", true}, {"*\\", "x", false}});
}

TEST(Wildcard, Sets) {
  expect_cases({{"[abc]", "b", true},  {"[abc]", "d", false},  {"[!abc]", "d", true},  {"[^abc]", "a", false},
                {"[a-c]x", "bx", true}, {"[c-a]", "b", false}, {"[]]", "]", true},     {"[]a]", "a", true},
                {"[!]]", "]", false},  {"[a-]", "-", true},    {"[-a]", "-", true},    {"[a\\]]", "]", true},
                {"[\\]", "\\", false}, {"[\xe0-\xef]", "\xe9", true}});
}

// A '[' without its ']' is itself, unless what it holds matches.
TEST(Wildcard, UnendedSets) {
  expect_cases({{"[\\", "[\\", false}, {"[a", "[a", true}, {"[a", "a", false}, {"*[", "x[", true},
                {"[", "[", true}});
}

TEST(Wildcard, ClassesAndSymbols) {
  expect_cases({{"[[:digit:]]", "7", true},   {"[[:digit:]]", "x", false},  {"[[:alpha:]_]*", "_x", true},
                {"[[:upper:][:digit:]]", "Q", true}, {"[[:nonsense:]]", "a", false}, {"[[:alpha:]", "a", false},
                {"[[:xdigit:]]", "F", true},  {"[[:space:]]", "\t", true},  {"[[:punct:]]", "_", true},
                {"[[:punct:]]", "a", false},  {"[[:alpha:]]", "\xe9", false}, {"[[=a=]]", "a", true},
                {"[[=a=]]", "b", false},      {"[[.a.]]", "a", true},       {"[[.a.]-c]", "b", true},
                {"[[.ab.]]", "a", false},     {"[a-[.c.]]", "b", true},     {"[[:]]", ":]", true}});
}

#ifndef _WIN32
// Patterns and names made of the characters that mean something in a
// pattern, and a few that do not: every answer is fnmatch's.
TEST(WildcardAgainstFnmatch, RandomPatternsAgree) {
  const char kAlphabet[] = {'a', 'b', '_', '*', '?', '[', ']', '!', '^', '-', '\\', ':', '=', '.', 'Z', '\xe9'};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  auto text = [&](uint32_t max_len) {
    std::string s;
    for (uint32_t n = next(max_len + 1); n > 0; --n) s += kAlphabet[next(sizeof kAlphabet)];
    return s;
  };
  std::vector<std::string> classes = {"[:alpha:]", "[:digit:]", "[=a=]", "[.b.]", "[:bad:]"};
  for (int i = 0; i < 200000; ++i) {
    std::string pattern = text(8);
    if (next(4) == 0) pattern.insert(next(static_cast<uint32_t>(pattern.size()) + 1), classes[next(5)]);
    std::string name = text(6);
    ASSERT_EQ(wildcard_match(pattern.c_str(), name.c_str()), fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
        << "pattern \"" << pattern << "\" name \"" << name << "\"";
  }
}
#endif

}  // namespace
}  // namespace vaultix::test
