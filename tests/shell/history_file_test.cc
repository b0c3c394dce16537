// The history file: where it is, which lines go in, and its bound.
#include "shell/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

// The cases pin the order of choice: a history setting wins whenever it is set, even to nothing,
// and only an unset one falls back to the home directory.
TEST(HistoryFile, PathFromTheEnvironment) {
  struct Case {
    // Null stands for an unset variable, which is a different case from one set to the empty
    // string.
    const char* vaultix_history;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/tmp/h", "/home/me", "/tmp/h"},
      {"", "/home/me", ""},  // set but empty: no file
      {nullptr, "/home/me", "/home/me/.vaultix_history"},
      {nullptr, "/home/me/", "/home/me/.vaultix_history"},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(history_path(c.vaultix_history, c.home), c.expected) << (c.vaultix_history ? c.vaultix_history : "-");
}

TEST(HistoryFile, BlankLinesAndLinesStartingWithABlankAreNotKept) {
  EXPECT_TRUE(worth_keeping("ls"));
  EXPECT_TRUE(worth_keeping("cd a "));
  for (const char* line : {"", " ", "\t", " ls", "\tcat x"}) EXPECT_FALSE(worth_keeping(line)) << '"' << line << '"';
}

std::string text_of_file(const std::string& path) {
  std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

TEST(HistoryFile, AppendsPlainLinesToAPrivateFile) {
  TempDir dir;
  std::string path = dir.file("h");
  // A history file that does not exist yet loads as an empty list.
  EXPECT_TRUE(load_history(path).empty());
  ASSERT_EQ(append_history_line(path, "cd a"), 0);
  // Blanks, '_' and '>' must come back exactly as typed, so the file holds no quoting or escapes.
  ASSERT_EQ(append_history_line(path, "cat a_b > /tmp/x y"), 0);
  EXPECT_EQ(text_of_file(path), "cd a\ncat a_b > /tmp/x y\n");
  EXPECT_EQ(load_history(path), (std::vector<std::string>{"cd a", "cat a_b > /tmp/x y"}));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HistoryFile, ALastLineWithoutItsNewlineStaysALine) {
  TempDir dir;
  // The file ends in "ls" with no newline, so the append has to supply one first; otherwise the
  // two commands would merge into "lspwd".
  write_file(dir.file("h"), {'l', 's'});
  ASSERT_EQ(append_history_line(dir.file("h"), "pwd"), 0);
  EXPECT_EQ(text_of_file(dir.file("h")), "ls\npwd\n");
}

TEST(HistoryFile, KeepsTheNewestThousandLines) {
  TempDir dir;
  std::string path = dir.file("h");
  std::string start;
  for (int i = 1; i <= 998; ++i) start += "line " + std::to_string(i) + "\n";
  write_file(path, std::vector<uint8_t>(start.begin(), start.end()));
  // Five appends take the total from 998 to 1003 and so cross the bound; the three oldest lines
  // go, leaving 4 to 1003.
  for (int i = 999; i <= 1003; ++i) ASSERT_EQ(append_history_line(path, "line " + std::to_string(i)), 0);
  std::vector<std::string> lines = load_history(path);
  ASSERT_EQ(lines.size(), kHistoryLines);
  EXPECT_EQ(lines.front(), "line 4");
  EXPECT_EQ(lines.back(), "line 1003");
  // The file itself is checked too, since a loader that merely skipped old lines would hide a file
  // that keeps growing.
  std::string text = text_of_file(path);
  EXPECT_EQ(text.substr(0, 7), "line 4\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
}

TEST(HistoryFile, AnUnwritableFileIsReported) {
  TempDir dir;
  // The parent folder does not exist, so the open fails whatever rights the user has.
  EXPECT_NE(append_history_line(dir.file("missing/h"), "ls"), 0);
}

}  // namespace
}  // namespace vaultix::test
