// When vaultix asks the host to put the image on the disk, counted with
// strace: once when a session that changed it ends or closes it, at every
// sync command, and with -S at the end of every change (with one more sync
// inside a change, between its data and its entry); never for reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/e2e_session.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"
#include "support/posix_only.h"

namespace vaultix::test {
namespace {

struct SyncCase {
  const char* what;
  std::vector<std::string> options;
  const char* input;  // a session on standard input; with -c the text is the command
  int syncs;
};

// ctest names a case by what it is.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.what; }


const SyncCase kCases[] = {
    {"OneLinerThatChanges", {"-w", "-c", "mkdir a"}, "", 1},
    {"SessionThatChanges", {"-w"}, "mkdir a\nmkdir b\n", 1},
    {"SessionThatOnlyReads", {"-w"}, "ls\ninfo\n", 0},
    {"SyncCommand", {"-w"}, "mkdir a\nsync\n", 1},
    {"SyncCommandWithNothingWritten", {}, "sync\nsync\n", 2},
    {"Close", {"-w"}, "mkdir a\nclose\n", 1},
    {"DurableChanges", {"-w", "-S"}, "mkdir a\nls\nmkdir b\n", 4},
    {"DurableReads", {"-w", "-S"}, "ls\ncd /\n", 0},
};

class SyncCount : public testing::TestWithParam<SyncCase> {};

TEST_P(SyncCount, SyncsWhereTheImageMustBeOnTheDisk) {
  VAULTIX_POSIX_ONLY("strace to count the syncs");
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  std::string image = dir.file("disk.win");
  core::format_with_binary(image);
  RunOptions o;
  o.program = "/usr/bin/strace";
  o.args = {"-f", "-o", dir.file("trace"), "-e", "trace=fdatasync,fsync,sync_file_range", vaultix_binary()};
  o.args.insert(o.args.end(), GetParam().options.begin(), GetParam().options.end());
  o.args.push_back(image);
  o.input = GetParam().input;
  RunResult r = run_vaultix(o);
  std::ifstream trace(dir.file("trace"));
  std::string line, all;
  int syncs = 0;
  while (std::getline(trace, line)) {
    all += line + "\n";
    syncs += line.find("fdatasync(") != std::string::npos || line.find("fsync(") != std::string::npos;
  }
  if (all.find("PTRACE") != std::string::npos || r.err.find("ptrace") != std::string::npos)
    GTEST_SKIP() << "strace cannot trace here";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(syncs, GetParam().syncs) << all;
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

INSTANTIATE_TEST_SUITE_P(Sessions, SyncCount, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SyncCase>& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace vaultix::test
