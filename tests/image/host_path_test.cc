// The host path rules under both rule sets, on every host: the Windows
// rules are a parameter, so a fault in them shows on Linux too.
#include "image/host_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vaultix {
namespace {

// Runs the path functions over tables of literal paths, with the rule set passed as an argument so
// that both sets are tested on whichever host runs this. One table holds how a path splits into
// root and last component, the next how a directory and a name join, and the last test checks the
// separator helpers directly.
constexpr PathRules kPosix = PathRules::kPosix;
constexpr PathRules kWindows = PathRules::kWindows;

// The two offsets count bytes. start lies behind the final separator even when that one trails,
// while last skips trailing separators: "/home/ql/games//" has 16 bytes, so start is 16, yet last
// is "games".
struct Split {
  PathRules rules;
  std::string path;
  size_t root;       // root_length
  size_t start;      // last_component_start
  std::string last;  // last_component
};

TEST(HostPath, SplitsEachPathAsItsHostDoes) {
  const Split cases[] = {
      {kPosix, "", 0, 0, ""},
      {kPosix, "a", 0, 0, "a"},
      {kPosix, "/", 1, 1, ""},
      {kPosix, "//", 1, 2, ""},
      {kPosix, "src/games", 0, 4, "games"},
      {kPosix, "/home/ql/games//", 1, 16, "games"},
      {kPosix, "C:\\ql\\Diamonds", 0, 0, "C:\\ql\\Diamonds"},  // a backslash is a name byte
      {kPosix, "C:", 0, 0, "C:"},
      {kWindows, "Diamonds", 0, 0, "Diamonds"},
      {kWindows, "ql\\Diamonds", 0, 3, "Diamonds"},
      {kWindows, "C:\\ql\\Diamonds", 3, 6, "Diamonds"},
      {kWindows, "C:/ql/Diamonds/", 3, 15, "Diamonds"},
      {kWindows, "C:\\ql/Diamonds\\\\", 3, 16, "Diamonds"},
      {kWindows, "Z:\\work\\src", 3, 8, "src"},
      {kWindows, "C:Diamonds", 2, 2, "Diamonds"},  // in the drive's current folder
      {kWindows, "C:", 2, 2, ""},
      {kWindows, "C:\\", 3, 3, ""},
      {kWindows, "\\ql\\x", 1, 4, "x"},
      {kWindows, "\\\\server\\share", 14, 14, ""},
      {kWindows, "\\\\server\\share\\", 15, 15, ""},
      {kWindows, "\\\\server\\share\\ql\\GAM", 15, 18, "GAM"},
      {kWindows, "//server/share/GAM/", 15, 19, "GAM"},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE((c.rules == kPosix ? "posix " : "windows ") + c.path);
    EXPECT_EQ(root_length(c.path, c.rules), c.root);
    EXPECT_EQ(last_component_start(c.path, c.rules), c.start);
    EXPECT_EQ(last_component(c.path, c.rules), c.last);
  }
}

// No separator goes in after one that is already there, nor after a bare drive: "C:" and "x" give
// "C:x", since "C:\x" would name the drive's root instead of its current folder.
struct Join {
  PathRules rules;
  std::string dir, name, joined;
};

TEST(HostPath, JoinsInTheFormThePathWasWritten) {
  const Join cases[] = {
      {kPosix, "src", "x", "src/x"},
      {kPosix, "src/", "x", "src/x"},
      {kPosix, "/", "x", "/x"},
      {kPosix, "C:\\src", "x", "C:\\src/x"},
      {kWindows, "src", "x", "src/x"},
      {kWindows, "C:\\ql\\Diamonds", "DBoot", "C:\\ql\\Diamonds\\DBoot"},
      {kWindows, "C:/ql/Diamonds", "DBoot", "C:/ql/Diamonds/DBoot"},
      {kWindows, "C:\\ql/Diamonds", "DBoot", "C:\\ql/Diamonds/DBoot"},  // the last one written
      {kWindows, "C:\\", "x", "C:\\x"},
      {kWindows, "C:", "x", "C:x"},
      {kWindows, "\\\\server\\share", "x", "\\\\server\\share\\x"},
  };
  for (const Join& c : cases) {
    SCOPED_TRACE((c.rules == kPosix ? "posix " : "windows ") + c.dir);
    EXPECT_EQ(join_path(c.dir, c.name, c.rules), c.joined);
  }
}

TEST(HostPath, BackslashSeparatesOnlyUnderWindowsRules) {
  EXPECT_TRUE(is_separator('/', kPosix));
  EXPECT_FALSE(is_separator('\\', kPosix));
  EXPECT_TRUE(is_separator('/', kWindows));
  EXPECT_TRUE(is_separator('\\', kWindows));
  EXPECT_FALSE(is_separator(':', kWindows));
  // Under POSIX rules the backslash in the path is no separator to copy; below, the path has none
  // at all, and '/' is the fallback.
  EXPECT_EQ(separator_for("a\\b", kPosix), '/');
  EXPECT_EQ(separator_for("a", kWindows), '/');
}

}  // namespace
}  // namespace vaultix
