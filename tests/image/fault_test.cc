// Host failures during commands that change an image. Every image write of
// an operation is made to fail in turn: the failure must be reported with
// the image's path and end the program with status 1, and the image left
// behind may have lost groups but nothing worse: no group in two chains,
// every entry the command did not target intact byte for byte. Then the
// same through the real binary with a file-size limit, a full device and a
// standard output that cannot take the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include "image/open_image.h"
#include "shell/shell.h"
#include "support/e2e_session.h"
#include "support/failing_io.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/run_vaultix.h"
#include "support/posix_only.h"

namespace vaultix::test {
namespace {

const std::string kReadme(700, 'r');

// A stop in the middle of a change may lose groups, never share one.
void expect_groups_lost_at_most(const std::vector<uint8_t>& after) {
  ImageCheck check = check_image_bytes(after);
  EXPECT_EQ(check.shared_groups, 0u) << check.summary();
  EXPECT_TRUE(check.only_lost_groups()) << check.summary();
}

// Every entry of `before` is still in `after`, files with their data.
void expect_files_kept(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  auto was = tree_snapshot(before), now = tree_snapshot(after);
  for (const auto& [name, e] : was) {
    ASSERT_TRUE(now.count(name)) << name;
    if (!e.is_dir) {
      EXPECT_EQ(now.at(name).data, e.data) << name;
    }
  }
}

std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Root: readme, docs (docs_a, docs_sub holding docs_sub_f), a blank slot,
// prog, empty, void; 7 slots, one full group. 48 groups of 512 bytes.
std::vector<uint8_t> sample_image() {
  ImageBuilder t(512, 48);
  t.file("", "readme", kReadme)
      .dir("", "docs")
      .file("docs", "docs_a", "alpha\n")
      .dir("docs", "docs_sub")
      .file("docs_sub", "docs_sub_f", letters(1200))
      .blank("")
      .file("", "prog", std::string(200, 'p'), 1, 4096)
      .file("", "empty", "")
      .dir("", "void")
      .scattered();
  return t.build();
}

struct Operation {
  std::string name;
  std::vector<std::string> lines;  // %H small host file, %B big one, %O the other image
  std::set<std::string> targets;   // entries the operation may change or remove
  std::function<bool(const std::map<std::string, TreeEntry>&)> done;
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

std::vector<Operation> operations() {
  auto has = [](std::string n) { return [n](const auto& t) { return t.count(n) == 1; }; };
  auto lacks = [](std::string n) { return [n](const auto& t) { return t.count(n) == 0; }; };
  return {
      {"WriteNewFile", {"wr %H newfile"}, {"newfile"}, has("newfile")},
      {"ReplaceFile", {"wr %B readme"}, {"readme"},
       [](const auto& t) { return t.count("readme") && t.at("readme").data.size() == 64 + 3000; }},
      {"WriteGrowingSubdirectory", {"wr %B docs_sub_new"}, {"docs_sub_new"}, has("docs_sub_new")},
      {"MakeDirectory", {"mkdir newdir"}, {"newdir"}, has("newdir")},
      {"MakeDirectoriesGrowingTheRoot", {"mkdir a", "mkdir b"}, {"a", "b"}, has("b")},
      {"MakeDirectoryGrowingItsParent", {"mkdir docs_new"}, {"docs_new"}, has("docs_new")},
      {"RemoveFile", {"rm readme"}, {"readme"}, lacks("readme")},
      {"RemoveNestedFile", {"rm docs_sub_f"}, {"docs_sub_f"}, lacks("docs_sub_f")},
      {"RemoveDirectory", {"rmdir void"}, {"void"}, lacks("void")},
      {"CloneIntoTheOpenImage", {"clone %O;docs copied"}, {}, has("copied_docs_sub_f")},
  };
}

class StatusCode : public testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    before = sample_image();
    write_file(other(), before);
    write_file(dir.file("small"), std::vector<uint8_t>{'h', 'i', '\n'});
    std::string big = letters(3000);
    write_file(dir.file("big"), std::vector<uint8_t>(big.begin(), big.end()));
  }

  std::string image() const { return dir.file("x.win"); }
  std::string other() const { return dir.file("other.win"); }

  std::string expand(std::string line) const {
    for (auto [key, value] : {std::pair{"%H", dir.file("small")}, {"%B", dir.file("big")}, {"%O", other()}}) {
      size_t at = line.find(key);
      if (at != std::string::npos) line.replace(at, 2, value);
    }
    return line;
  }

  struct Outcome {
    int writes = 0;
    int reads = 0;
    bool ended = false;
    int status = -1;
    std::string err;
  };

  // Runs the operation on a fresh copy of the image through the shell's
  // line processing, with image transfers going through `io`.
  Outcome run(FailingIo& io) {
    write_file(image(), before);
    Outcome o;
    OpenImage img;
    CommandContext ctx(img);
    img.open_flags = O_RDWR;
    if (open_image(img, image()) <= 0) {
      ADD_FAILURE() << "cannot open " << image();
      return o;
    }
    with_faults(img, io);
    testing::internal::CaptureStderr();
    for (const std::string& text : GetParam().lines) {
      std::string line = expand(text);
      std::vector<char> buf(line.begin(), line.end());
      buf.push_back('\0');
      if (std::optional<int> ending = run_command_line(ctx, buf.data())) {
        o.ended = true;
        o.status = *ending;
        break;
      }
    }
    o.err = testing::internal::GetCapturedStderr();
    o.writes = io.writes;
    o.reads = io.reads;
    return o;
  }

  // Every entry the operation did not target is still there, files byte
  // for byte (slot and data), directories with their type and chain.
  void expect_untargeted_intact(const std::vector<uint8_t>& after) {
    auto was = tree_snapshot(before), now = tree_snapshot(after);
    for (const auto& [name, e] : was) {
      if (GetParam().targets.count(name)) continue;
      ASSERT_TRUE(now.count(name)) << name << " is gone";
      const TreeEntry& n = now.at(name);
      if (e.is_dir) {
        EXPECT_TRUE(n.is_dir) << name;
        EXPECT_EQ(be16(std::vector<uint8_t>(n.slot.begin(), n.slot.end()), 58),
                  be16(std::vector<uint8_t>(e.slot.begin(), e.slot.end()), 58))
            << name << " moved";
      } else {
        EXPECT_EQ(n.slot, e.slot) << name << " slot changed";
        EXPECT_EQ(n.data, e.data) << name << " data changed";
      }
    }
  }

  TempDir dir;
  std::vector<uint8_t> before;
};

class WriteFailure : public StatusCode {};
class ReadFailure : public StatusCode {
 protected:
  void fail_each_read(int err);
};

TEST_P(WriteFailure, WithoutFailureTheOperationCompletes) {
  FailingIo io(0, 0, false);
  Outcome o = run(io);
  EXPECT_FALSE(o.ended) << o.err;
  EXPECT_EQ(o.err, "");
  std::vector<uint8_t> after = read_file(image());
  ImageCheck check = check_image_bytes(after);
  EXPECT_TRUE(check.problems.empty()) << check.summary();
  EXPECT_TRUE(GetParam().done(tree_snapshot(after)));
  expect_untargeted_intact(after);
  EXPECT_GT(o.writes, 0);
}

TEST_P(WriteFailure, EveryFailedWriteIsReportedAndLosesAtMostGroups) {
  FailingIo count(0, 0, false);
  int writes = run(count).writes;
  ASSERT_GT(writes, 0);
  struct Mode {
    int err;
    bool short_first;
  };
  for (Mode mode : {Mode{EIO, false}, Mode{ENOSPC, true}, Mode{EFBIG, false}}) {
    for (int n = 1; n <= writes; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails with " +
                   std::strerror(mode.err));
      FailingIo io(n, mode.err, mode.short_first);
      Outcome o = run(io);
      EXPECT_TRUE(o.ended);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, image() + ": " + std::strerror(mode.err) + "\n");
      std::vector<uint8_t> after = read_file(image());
      expect_groups_lost_at_most(after);
      expect_untargeted_intact(after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, WriteFailure, testing::ValuesIn(operations()),
                         [](const testing::TestParamInfo<Operation>& i) { return i.param.name; });

// Fails every image read of the operation in turn: with `err`, or (err 0)
// by a read that stops short inside the file and then transfers nothing.
void ReadFailure::fail_each_read(int err) {
  FailingIo count(0, 0, false);
  int reads = run(count).reads;
  ASSERT_GT(reads, 0);
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads) +
                 (err != 0 ? std::string(" fails with ") + std::strerror(err) : " stops short inside the file"));
    FailingIo io = FailingIo::failing_read(n, err);
    Outcome o = run(io);
    EXPECT_TRUE(o.ended) << "stderr: " << o.err;
    EXPECT_EQ(o.status, 1);
    if (err != 0) {
      EXPECT_EQ(o.err, image() + ": " + std::strerror(err) + "\n");
    } else {
      EXPECT_EQ(o.err.rfind(image() + ": ", 0), 0u) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    std::vector<uint8_t> after = read_file(image());
    if (GetParam().targets.empty() && GetParam().name.rfind("Read", 0) == 0) {
      EXPECT_EQ(after, before) << "a read-only command changed the image";
      continue;
    }
    expect_groups_lost_at_most(after);
    expect_untargeted_intact(after);
  }
}

TEST_P(ReadFailure, EveryReadErrorIsReportedAndLosesAtMostGroups) { fail_each_read(EIO); }

// pread gives 0 only at the end of the file; inside it, a transfer that
// stops short is a failure like an error, not zeros.
TEST_P(ReadFailure, EveryShortReadInsideTheFileIsReported) { fail_each_read(0); }

std::vector<Operation> reading_operations() {
  auto any = [](const auto&) { return true; };
  std::vector<Operation> ops = {
      {"ReadListing", {"lslr > /dev/null"}, {}, any},
      {"ReadFile", {"cat docs_sub_f > /dev/null"}, {}, any},
      {"ReadChangingDirectory", {"cd docs_sub", "cd ..", "pwd > /dev/null"}, {}, any},
  };
  for (const Operation& op : operations()) ops.push_back(op);
  return ops;
}

INSTANTIATE_TEST_SUITE_P(Operations, ReadFailure, testing::ValuesIn(reading_operations()),
                         [](const testing::TestParamInfo<Operation>& i) { return i.param.name; });

// A full image: the root directory fills its group exactly, and a filler
// file leaves `free` groups. Whatever the operation runs out of, it either
// refuses beforehand or stops with "Disk is full!" and status 0, leaving
// the image consistent, every earlier entry intact, and (for a single
// operation) the free chain exactly as it was.
std::vector<uint8_t> full_image(int free) {
  ImageBuilder t(512, 48);
  t.file("", "readme", kReadme)
      .dir("", "docs")
      .file("docs", "docs_a", "alpha\n")
      .dir("docs", "docs_sub")
      .file("docs_sub", "docs_sub_f", letters(1200))
      .file("", "prog", std::string(200, 'p'), 1, 4096)
      .file("", "empty", "")
      .dir("", "void")
      .file("", "pad", "x");
  int filler_groups = 34 - free;  // 14 groups hold the rest
  if (filler_groups > 0) t.file("", "fill", letters(size_t(filler_groups) * 512 - 64));
  return t.build();
}


struct FullDiskCase {
  std::string name;
  std::vector<std::string> lines;
  int most_free;  // free counts 0..most_free are tried
};


TEST(FullImage, RunningOutOfGroupsLeavesTheImageAsItWas) {
  TempDir dir;
  std::string big = letters(3000);
  write_file(dir.file("big"), std::vector<uint8_t>(big.begin(), big.end()));
  write_file(dir.file("other.win"), sample_image());
  const std::vector<FullDiskCase> cases = {
      {"mkdir", {"mkdir newdir"}, 3},
      {"mkdir nested", {"mkdir docs_sub_new"}, 2},
      {"wr", {"wr " + dir.file("big") + " new"}, 8},
      {"wr replacing", {"wr " + dir.file("big") + " readme"}, 8},
      {"clone", {"clone " + dir.file("other.win") + ";docs copied"}, 10},
  };
  for (const FullDiskCase& c : cases) {
    for (int free = 0; free <= c.most_free; ++free) {
      SCOPED_TRACE(c.name + " with " + std::to_string(free) + " free groups");
      std::vector<uint8_t> before = full_image(free);
      ASSERT_EQ(be16(before, 44), free);
      write_file(dir.file("x.win"), before);
      OpenImage img;
      CommandContext ctx(img);
      img.open_flags = O_RDWR;
      ASSERT_GT(open_image(img, dir.file("x.win")), 0);
      testing::internal::CaptureStderr();
      bool ended = false;
      int status = -1;
      for (const std::string& text : c.lines) {
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        if (std::optional<int> ending = run_command_line(ctx, buf.data())) {
          ended = true;
          status = *ending;
          break;
        }
      }
      std::string err = testing::internal::GetCapturedStderr();
      close_image(img);
      std::vector<uint8_t> after = read_file(dir.file("x.win"));
      ImageCheck check = check_image_bytes(after);
      EXPECT_TRUE(check.problems.empty()) << check.summary();
      if (ended) {
        EXPECT_EQ(status, 0);
        const std::string full = "Disk is full!\n";
        EXPECT_TRUE(err.size() >= full.size() && err.compare(err.size() - full.size(), full.size(), full) == 0)
            << err;
        if (c.name != "clone") {
          EXPECT_EQ(Image(after).free_chain(), Image(before).free_chain());
        }
      }
      auto was = tree_snapshot(before), now = tree_snapshot(after);
      for (const auto& [name, e] : was) {
        if (name == "readme" && c.name == "wr replacing") continue;
        ASSERT_TRUE(now.count(name)) << name << " is gone; stderr: " << err;
        if (!e.is_dir) {
          EXPECT_EQ(now.at(name).data, e.data) << name;
        }
      }
    }
  }
}

// The real binary on a host that refuses: a file-size limit, a full device.

class HostLimits : public testing::Test {
 protected:
  void SetUp() override {
    write_file(image(), sample_image());
    std::string data = letters(200000);
    write_file(dir.file("big.bin"), std::vector<uint8_t>(data.begin(), data.end()));
  }
  std::string image() const { return dir.file("x.win"); }

  // A 1 MB image made by the binary, holding two small files and `big`.
  std::string large_image(const std::string& name) {
    std::string path = dir.file(name);
    RunResult f = run_vaultix({.args = {"-w", path, "1", "Big"}, .input = "wr " + dir.file("big.bin") + " big\n"});
    EXPECT_EQ(f.status, 0) << f.err;
    std::string small = dir.file("small.txt");
    write_file(small, std::vector<uint8_t>{'s', 'm', 'a', 'l', 'l', '\n'});
    RunResult w = run_vaultix({.args = {"-w", path}, .input = "wr " + small + " one\nmkdir sub\nwr " + small + " sub_two\n"});
    EXPECT_EQ(w.err, "");
    return path;
  }

  TempDir dir;
};

TEST_F(HostLimits, FormatBeyondTheFileSizeLimit) {
  VAULTIX_POSIX_ONLY("a file size limit (ulimit -f)");
  std::string path = dir.file("new.win");
  RunResult r = run_vaultix({.args = {"-w", path, "10", "Label"}, .shell_prefix = "ulimit -f 100;"});
  EXPECT_EQ(r.err, "Format: File too large\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(HostLimits, WriteIntoALargeImageBeyondTheFileSizeLimit) {
  VAULTIX_POSIX_ONLY("a file size limit (ulimit -f)");
  std::string path = large_image("large.win");
  std::vector<uint8_t> before = read_file(path);
  std::string data = letters(300000);
  write_file(dir.file("huge.bin"), std::vector<uint8_t>(data.begin(), data.end()));
  RunResult r = run_vaultix({.args = {"-w", "-c", "wr " + dir.file("huge.bin") + " huge", path},
                             .shell_prefix = "ulimit -f 300;"});
  EXPECT_EQ(r.err, path + ": File too large\n");
  EXPECT_EQ(r.status, 1);
  std::vector<uint8_t> after = read_file(path);
  expect_groups_lost_at_most(after);
  expect_files_kept(before, after);
}

TEST_F(HostLimits, CloneOutIntoALargeImageBeyondTheFileSizeLimit) {
  VAULTIX_POSIX_ONLY("a file size limit (ulimit -f)");
  std::string path = large_image("large.win");
  std::vector<uint8_t> before = read_file(path);
  // The open image's big file goes to the other image's free groups past
  // the limit.
  RunResult r = run_vaultix({.args = {"-c", "clone _ " + path + ";copy", large_image("source.win")},
                             .shell_prefix = "ulimit -f 300;"});
  EXPECT_EQ(r.err, path + ": File too large\n");
  EXPECT_EQ(r.status, 1);
  std::vector<uint8_t> after = read_file(path);
  expect_groups_lost_at_most(after);
  expect_files_kept(before, after);
}

TEST_F(HostLimits, CopyOutToAHostFileBeyondTheFileSizeLimit) {
  VAULTIX_POSIX_ONLY("a file size limit (ulimit -f)");
  std::string path = large_image("large.win");
  std::string target = dir.file("copy.out");
  RunResult r = run_vaultix({.args = {"-c", "cp big > " + target, path}, .shell_prefix = "ulimit -f 20;"});
  EXPECT_EQ(r.err, target + ": File too large\n");
  EXPECT_EQ(r.out, kEom);
  EXPECT_EQ(r.status, 0);
  std::string got = core::text_of(read_file(target));
  EXPECT_LT(got.size(), 200000u);
  EXPECT_EQ(got, letters(200000).substr(0, got.size())) << "what was written is the file's start";
}

struct FullCase {
  std::string name;
  std::string prefix;  // run before vaultix
  std::string command;
  std::string input;   // for a session; empty: -c command
  std::string err;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullOutput : public HostLimits, public testing::WithParamInterface<FullCase> {};

TEST_P(FullOutput, IsReportedOncePerCommand) {
  std::string path = large_image("large.win");
  const FullCase& c = GetParam();
  if (!c.prefix.empty()) VAULTIX_POSIX_ONLY("a POSIX shell to start vaultix on /dev/full");
  RunOptions o{.shell_prefix = c.prefix};
  if (c.input.empty()) {
    o.args = {"-c", c.command, path};
  } else {
    o.args = {path};
    o.input = c.input;
  }
  RunResult r = run_vaultix(o);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, 0);
}

const std::string kFull = "No space left on device";
INSTANTIATE_TEST_SUITE_P(
    Devices, FullOutput,
    testing::Values(FullCase{"CatToDevFull", "", "cat big > /dev/full", "", "/dev/full: " + kFull + "\n"},
                    FullCase{"ListingToDevFull", "", "lslr > /dev/full", "", "/dev/full: " + kFull + "\n"},
                    FullCase{"AppendToDevFull", "", "cat big >> /dev/full", "", "/dev/full: " + kFull + "\n"},
                    FullCase{"StandardOutputFull", "exec >/dev/full;", "cat big", "",
                             "standard output: " + kFull + "\n"},
                    FullCase{"StandardOutputFullTwoCommands", "exec >/dev/full;", "", "cat big\nls\n",
                             "standard output: " + kFull + "\nstandard output: " + kFull + "\n"},
                    // A pipe's command that ends without reading: cmd.exe's own on Windows.
                    FullCase{"PipeReaderGone", "", kPosixHost ? "cat big | true" : "cat big | exit", "", ""}),
    [](const testing::TestParamInfo<FullCase>& i) { return i.param.name; });

}  // namespace
}  // namespace vaultix::test
