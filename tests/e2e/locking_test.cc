// Two programs on one image. Every command holds a lock on the image for
// its run (exclusive when it may change it, shared when it only reads) and
// reads the header and its current directory afresh under it, so sessions
// interleave command by command without losing a file. A command whose
// lock is busy says so once and waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>

#include "support/e2e_session.h"
#include "support/held_lock.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/posix_only.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

using namespace std::chrono_literals;

std::string waiting_for(const std::string& image) { return "Waiting for " + image + ": in use by another program\n"; }

void expect_consistent(const std::string& image) {
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

size_t files_in(const std::string& image) {
  size_t n = 0;
  for (const auto& [name, e] : tree_snapshot(read_file(image))) n += e.is_dir ? 0 : 1;
  return n;
}

class Locking : public testing::Test {
 protected:
  void SetUp() override {
    core::format_with_binary(image, 4);
    core::format_with_binary(other, 1);
    write_file(dir.file("small"), std::vector<uint8_t>(3000, 's'));
  }
  // A `shell` line running `script` (kept in a file: a '>' on the line
  // would redirect the shell command's own output).
  std::string shell_line(const std::string& script) {
    std::string path = dir.file("other" + std::to_string(++scripts) + ".sh");
    write_file(path, std::vector<uint8_t>(script.begin(), script.end()));
    return "shell sh " + path + "\n";
  }
  std::string wr_lines(const std::string& prefix, int count) const {
    std::string lines;
    for (int i = 1; i <= count; ++i) lines += "wr " + dir.file("small") + " " + prefix + std::to_string(i) + "\n";
    return lines;
  }

  TempDir dir;
  std::string image = dir.file("a.win");
  std::string other = dir.file("b.win");
  int scripts = 0;
};

// Two sessions of 300 wr each, started at once on one fresh image: every
// file of both is there afterwards.
TEST_F(Locking, TwoWritersAtOnceLoseNoFile) {
  std::string big = dir.file("big.win");
  core::format_with_binary(big, 32);
  auto writer = [&](const std::string& prefix) { return core::session(big, wr_lines(prefix, 300)); };
  auto a = std::async(std::launch::async, writer, "a");
  auto b = std::async(std::launch::async, writer, "b");
  RunResult ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.status, 0);
  EXPECT_EQ(rb.status, 0);
  EXPECT_EQ(ra.err.find("Image damaged"), std::string::npos) << ra.err;
  EXPECT_EQ(rb.err.find("Image damaged"), std::string::npos) << rb.err;
  EXPECT_EQ(files_in(big), 600u);
  expect_consistent(big);
}

// Sessions that take turns through `shell`, which holds no lock: each
// command sees what the other program did just before it, header and
// directories alike.
TEST_F(Locking, EachCommandSeesWhatAnotherProgramChangedBeforeIt) {
  VAULTIX_POSIX_ONLY("a POSIX shell to run the other program");
  // The other program fills d past its first group while this session is in it.
  std::string other_program = "for i in 1 2 3 4 5 6 7 8; do\n  " + vaultix_binary() + " -w -c \"wr " +
                              dir.file("small") + " d_other$i\" " + image + " >/dev/null\ndone\n";
  std::string input = "mkdir d\ncd d\nwr " + dir.file("small") + " mine1\n" + shell_line(other_program) + "wr " +
                      dir.file("small") + " mine2\nls\n";
  RunResult r = core::session(image, input);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out = core::split_eom(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  for (const char* name : {"mine1 ", "mine2 ", "other1 ", "other8 "})
    EXPECT_NE(out[5].find(name), std::string::npos) << name << "missing from\n" << out[5];
  EXPECT_EQ(files_in(image), 10u);
  expect_consistent(image);
}

TEST_F(Locking, ACurrentDirectoryRemovedByAnotherProgramSendsTheSessionToTheRoot) {
  VAULTIX_POSIX_ONLY("a POSIX shell to run the other program");
  std::string other_program = vaultix_binary() + " -w -c 'rmdir d' " + image + " >/dev/null\n";
  RunResult r = core::session(image, "mkdir d\ncd d\n" + shell_line(other_program) + "ls\npwd\n");
  EXPECT_EQ(r.err, "Directory d no longer exists: back at the root\n");
  std::vector<std::string> out = core::split_eom(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  EXPECT_EQ(out[3], "") << "the command that found it gone did not run";
  EXPECT_EQ(out[4], "/\n");
  expect_consistent(image);
}

// The current directory is known by its full name: one removed and made
// anew by another program is the one the session goes on in.
TEST_F(Locking, ANestedCurrentDirectoryMadeAnewIsFollowedByName) {
  VAULTIX_POSIX_ONLY("a POSIX shell to run the other program");
  std::string bin = vaultix_binary() + " -w -c ";
  std::string other_program = bin + "'rmdir p_q' " + image + " >/dev/null\n" + bin + "'mkdir p_q' " + image +
                              " >/dev/null\n" + bin + "'wr " + dir.file("small") + " p_q_x' " + image + " >/dev/null\n";
  RunResult r = core::session(image, "mkdir p\ncd p\nmkdir q\ncd q\n" + shell_line(other_program) + "ls\npwd\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out = core::split_eom(r.out);
  ASSERT_EQ(out.size(), 7u) << r.out;
  EXPECT_EQ(out[5].rfind("x ", 0), 0u) << out[5];
  EXPECT_EQ(out[6], "p_q\n");
  expect_consistent(image);
}

// The header is read afresh by every command: one that another program
// made unusable ends the session as it would have at the start.
TEST_F(Locking, AHeaderSpoiledByAnotherProgramEndsTheSession) {
  VAULTIX_POSIX_ONLY("a POSIX shell to run the other program");
  std::string other_program = "printf QLWB | dd of=" + image + " conv=notrunc status=none\n";
  RunResult r = core::session(image, "ls\n" + shell_line(other_program) + "ls\nls\n");
  EXPECT_EQ(r.err, "Not a QXL file\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kEom + kEom) << "no marker after the ending";
}

struct HeldCase {
  const char* name;
  bool on_other;  // the lock is held on the other image
  bool exclusive;  // the lock the test holds
  std::vector<std::string> args;  // %A the image, %B the other image
  bool waits;
  std::string err = "";  // what it says besides waiting
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldByAnother : public Locking, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldByAnother, WaitsOnlyForAConflictingLock) {
  const HeldCase& c = GetParam();
  std::vector<std::string> args;
  for (std::string a : c.args) {
    for (auto [key, path] : {std::pair{"%A", image}, {"%B", other}}) {
      size_t at = a.find(key);
      if (at != std::string::npos) a.replace(at, 2, path);
    }
    args.push_back(a);
  }
  const std::string& locked = c.on_other ? other : image;
  HeldLock held(locked, c.exclusive);
  // The lock goes once the program says it waits for it: however slowly the
  // host starts it, the notice is the proof that it met the lock. One that
  // never says so is ended after ten quiet seconds and fails on its output.
  RunOptions o{.args = args, .idle_limit_ms = 10000};
  if (c.waits) {
    o.on_err = [&](const std::string& err) {
      if (err.find(waiting_for(locked)) != std::string::npos) held.release();
    };
  }
  auto run = std::async(std::launch::async, [&] { return run_vaultix(o); });
  if (!c.waits) {
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "waited for a lock that does not conflict";
  }
  RunResult r = run.get();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, (c.waits ? waiting_for(locked) : "") + c.err);
  expect_consistent(image);
  expect_consistent(other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldByAnother,
    testing::Values(
        HeldCase{"ReaderBesideAReader", false, false, {"-c", "ls", "%A"}, false},
        HeldCase{"ReaderWaitsForAWriter", false, true, {"-c", "ls", "%A"}, true},
        HeldCase{"WriterWaitsForAReader", false, false, {"-w", "-c", "mkdir x", "%A"}, true},
        HeldCase{"WriterWaitsForAWriter", false, true, {"-w", "-c", "mkdir x", "%A"}, true},
        // Open read-only, it cannot change the image: it only refuses.
        HeldCase{"WriteCommandOnAReadOnlyImage", false, false, {"-c", "mkdir x", "%A"}, false,
                 "read only filesystem\n"},
        HeldCase{"CloneOutWaitsForAReaderOfItsTarget", true, false, {"-c", "clone _ %B;copy", "%A"}, true},
        HeldCase{"CloneInBesideAReaderOfItsSource", true, false, {"-w", "-c", "clone %B;_ copy", "%A"}, false},
        HeldCase{"CloneInWaitsForAReaderOfTheOpenImage", false, false, {"-w", "-c", "clone %B;_ copy", "%A"},
                 true}),
    [](const testing::TestParamInfo<HeldCase>& i) { return i.param.name; });

// A command whose output to a pipe is more than the pipe holds, while the
// pipe's program waits for a lock on the same image: the command must not
// wait for that program to read while it holds the lock the program waits
// for. (Were it to, the program gives up after its timeout, having made
// nothing.)
TEST_F(Locking, APipeToAProgramWaitingForTheImageDoesNotDeadlock) {
  VAULTIX_POSIX_ONLY("a POSIX shell script as the pipe's program");
  write_file(dir.file("big"), std::vector<uint8_t>(300000, 'b'));
  std::string reader = dir.file("reader.sh");
  std::string script = "timeout 10 " + vaultix_binary() + " -w -c 'mkdir made' " + image + " >/dev/null\ncat >" +
                       dir.file("piped") + "\n";
  write_file(reader, std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_EQ(chmod(reader.c_str(), 0755), 0);
  std::string input = "wr " + dir.file("big") + " big\ncat big | " + reader + "\nls\n";
  RunResult r = core::session(image, input);
  if (!r.err.empty()) {
    EXPECT_EQ(r.err, waiting_for(image));
  }
  std::vector<std::string> out = core::split_eom(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_NE(out[2].find("made "), std::string::npos) << out[2];
  EXPECT_EQ(read_file(dir.file("piped")), std::vector<uint8_t>(300000, 'b'));
  expect_consistent(image);
}

// Two sessions cloning between the same two images in opposite directions
// never wait for each other for ever.
TEST_F(Locking, OppositeClonesBetweenTwoImagesBothFinish) {
  std::string files = wr_lines("f", 20);
  core::session(image, files);
  core::session(other, files);
  std::string from_b, from_a;
  for (int i = 0; i < 15; ++i) {
    from_b += "clone " + other + ";_ fromb\n";
    from_a += "clone " + image + ";_ froma\n";
  }
  auto a = std::async(std::launch::async, [&] { return core::session(image, from_b); });
  auto b = std::async(std::launch::async, [&] { return core::session(other, from_a); });
  ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(a.get().status, 0);
  EXPECT_EQ(b.get().status, 0);
  expect_consistent(image);
  expect_consistent(other);
}

}  // namespace
}  // namespace vaultix::test
