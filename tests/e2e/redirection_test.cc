// Output redirection of command lines: files written and appended, host
// commands behind '|', where a target ends, and the silent fall-back to
// standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/posix_only.h"

namespace vaultix::test::core {
namespace {

class RedirectionTest : public ImageCase {
 protected:
  void SetUp() override {
    ImageCase::SetUp();
    // Two groups of every byte value, so that any translation shows.
    for (int i = 0; i < 700; ++i) data += static_cast<char>(i * 7 % 256);
    prepare("wr " + host_file("data.bin", data) + " data\n");
  }
  std::string data;
};

struct Case {
  std::string line;                           // `@` stands for the case's folder
  std::string out;                            // standard output before the marker
  std::map<std::string, std::string> before;  // host files made first
  std::map<std::string, std::string> after;   // host files expected afterwards
  std::vector<std::string> absent;            // host files that must not exist
};

std::string expand(const std::string& text, const std::string& folder) {
  std::string s = text;
  for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, folder);
  return s;
}

TEST_F(RedirectionTest, TargetsAndOperators) {
  const std::string old(5000, 'o');
  const std::string high_blanks = std::string("cat data >\xa0\xa0") + "f";
  const std::vector<Case> cases = {
      {"cat data > f", "", {}, {{"f", data}}, {}},
      {"cat data >f", "", {}, {{"f", data}}, {}},
      {"cat data>f", "", {}, {{"f", data}}, {}},
      {"cat data\t>\tf", "", {}, {{"f", data}}, {}},
      {"cat > f data", "", {}, {{"f", data}}, {}},
      {"cat data > f ignored", "", {}, {{"f", data}}, {}},
      {"cat data > f", "", {{"f", old}}, {{"f", data}}, {}},
      {"cat data >> f", "", {{"f", "abc"}}, {{"f", "abc" + data}}, {}},
      {"cat data >> f", "", {}, {{"f", data}}, {}},
      {"pwd > f", "", {{"f", old}}, {{"f", "/\n"}}, {}},
      {"pwd >> f", "", {{"f", "/\n"}}, {{"f", "/\n/\n"}}, {}},
      {"cat data | cat", data, {}, {}, {}},
      {"cat data |cat>@/p", "", {}, {{"p", data}}, {}},
      {"cat data |> cat>@/p", "", {}, {{"p", data}}, {}},
      {"pwd | cat>@/p", "", {}, {{"p", "/\n"}}, {}},
      // Only the first operator counts; later ones are characters of words.
      {"cat data > f > g", "", {}, {{"f", data}}, {"g"}},
      {"cat data > a|b", "", {}, {{"a|b", data}}, {"a", "b"}},
      {"cat data | cat>@/p > g", "", {}, {{"p", data}}, {"g"}},
      // A byte from 128 to 255 ends a target, and is skipped before one.
      {"cat data > f\xe9g", "", {}, {{"f", data}}, {"f\xe9g"}},
      {high_blanks, "", {}, {{"f", data}}, {}},
      // Targets that cannot be opened leave the output on standard output.
      {"cat data > nodir/f", data, {}, {}, {"nodir"}},
      {"pwd >> nodir/f", "/\n", {}, {}, {"nodir"}},
      {"pwd >", "/\n", {}, {}, {}},
      {"pwd >>", "/\n", {}, {}, {}},
      {"pwd > ", "/\n", {}, {}, {}},
      {"pwd |", "/\n", {}, {}, {}},
      {"pwd |>", "/\n", {}, {}, {}},
      {"cat data | ", data, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Rows with a '|' need POSIX cat behind it, or a '|' in a file name: not on Windows.
    if (!kPosixHost && c.line.find('|') != std::string::npos) continue;
    TempDir folder;
    for (const auto& [name, content] : c.before) write_file(folder.file(name), bytes_of(content));
    std::string line = expand(c.line, folder.path());
    RunResult r = session(image, line + "\n", false, {.cwd = folder.path()});
    EXPECT_EQ(r.out, with_eom({c.out})) << line;
    EXPECT_EQ(r.err, "") << line;
    for (const auto& [name, content] : c.after)
      EXPECT_EQ(text_of(read_file(folder.file(name))), content) << line << " -> " << name;
    for (const auto& name : c.absent) EXPECT_FALSE(std::filesystem::exists(folder.file(name))) << line << ": " << name;
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++files;
    EXPECT_EQ(files, c.after.size()) << line;
  }
}

// Output a slow reader behind '|' does not take at once waits in a
// temporary file; when none can be had, or it cannot hold the rest, the
// output waits for the reader instead. Every byte arrives, in order.
TEST_F(RedirectionTest, ASlowPipeReaderGetsEveryByteInOrder) {
#ifdef _WIN32
  VAULTIX_POSIX_ONLY("a POSIX shell script as the pipe's reader, and ulimit");
#else
  std::string big;
  for (int i = 0; i < 400000; ++i) big += static_cast<char>(i * 31 / 7 % 251);
  prepare("wr " + host_file("big.bin", big) + " big\n");
  struct SpoolCase {
    const char* name;
    RunOptions options;
  };
  const SpoolCase cases[] = {
      {"temporary file", {}},
      {"no temporary folder", {.env = {"TMPDIR=" + dir.file("missing")}}},
      {"temporary file cut short", {.shell_prefix = "ulimit -S -f 64;"}},
  };
  std::string reader = dir.file("reader.sh");
  std::string script = "sleep 0.05\nulimit -f unlimited\ncat >" + dir.file("piped") + "\n";
  write_file(reader, bytes_of(script));
  ASSERT_EQ(chmod(reader.c_str(), 0755), 0);
  for (const SpoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = session(image, "cat big | " + reader + "\npwd\n", false, c.options);
    EXPECT_EQ(r.out, with_eom({"", "/\n"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text_of(read_file(dir.file("piped"))), big);
  }
#endif
}

// A '>' or '>>' target that is the open image itself (by any name) would
// empty or grow the disk the command reads, read-only or not: it is
// refused, the output stays on standard output and the command fails.
TEST_F(RedirectionTest, TheOpenImageIsNoTarget) {
  std::vector<uint8_t> before = read_file(image);
  std::vector<std::string> lines = {"cat data > " + image, "cat data >> " + image};
#ifndef _WIN32  // the image by another name: a link (Windows users may not make them)
  std::string link = dir.file("link.win");
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  lines.push_back("cat data > " + link);
#endif
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    for (bool rw : {false, true}) {
      std::vector<std::string> args = {"-e", "-c", line, image};
      if (rw) args.insert(args.begin(), "-w");
      RunResult r = run_vaultix({.args = args});
      EXPECT_EQ(r.out, with_eom({data}));
      EXPECT_EQ(r.err, "Cannot redirect output into the open image\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_file(image), before);
    }
  }
}

TEST_F(RedirectionTest, WordsAfterTheFirstOperatorKeepLaterOperators) {
  VAULTIX_POSIX_ONLY("POSIX commands (cat, sh, truncate) behind `shell` and `|`");
  // The listing gets the words '>' and 'g' and refuses them; f is still made.
  RunResult r = session(image, "ls > f > g\nshell echo x > f2 > g2\n", false, {.cwd = dir.path()});
  EXPECT_EQ(r.out, with_eom({"", ""}));
  EXPECT_EQ(r.err, "ls[lr] takes no parameters (currently), cd first\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("f")));
  EXPECT_EQ(read_file(dir.file("f")).size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("g")));
  // `shell` hands "echo x > g2" to the host's command processor.
  EXPECT_EQ(read_file(dir.file("f2")).size(), 0u);
  EXPECT_EQ(text_of(read_file(dir.file("g2"))), "x\n");
}

TEST_F(RedirectionTest, TextAndBinaryRowsWriteTheSameBytes) {
  prepare("mkdir d\ncd d\nmkdir e\n");
  RunResult r = session(image,
                        "lslr > text.txt\ndump > binary.txt\nlslr\ninfo > info1\ninfo >> info2\ninfo\n"
                        "cat data > c1\ncat data >> c2\n",
                        false, {.cwd = dir.path()});
  std::vector<std::string> parts = split_eom(r.out);
  ASSERT_EQ(parts.size(), 8u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(text_of(read_file(dir.file("text.txt"))), parts[2]);
  EXPECT_EQ(text_of(read_file(dir.file("binary.txt"))), parts[2]);
  EXPECT_EQ(text_of(read_file(dir.file("info1"))), parts[5]);
  EXPECT_EQ(text_of(read_file(dir.file("info2"))), parts[5]);
  EXPECT_EQ(text_of(read_file(dir.file("c1"))), data);
  EXPECT_EQ(text_of(read_file(dir.file("c2"))), data);
}

}  // namespace
}  // namespace vaultix::test::core
