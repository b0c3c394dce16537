// vaultix-copy as a user runs it: trees there and back equal to the byte
// and the second, the refusals with their words and statuses, the lock,
// and standard input and output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "dir/slots.h"
#include "dir/tree_export.h"
#include "image/env.h"
#include "image/image_lock.h"
#include "image/open_image.h"
#include "support/e2e_session.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"
#include "image/host_path.h"
#include "support/host_tree.h"
#include "support/posix_only.h"
#ifndef _WIN32
#include "support/terminal_session.h"
#endif

namespace vaultix::test {
namespace {

using core::format_with_binary;
using core::session;
using core::text_of;
using core::write_host;

// Runs the copy program as a child process on a freshly formatted image and judges it by exit
// status, output text, host files and image bytes. A case builds host files under the fixture's
// temporary folder with dates fixed around this one, copies them in with "::" as the target, and
// copies them out or lists the image to see what arrived. Two helpers look inside the image
// without the program: one opens it to read a stored type, the other compares raw bytes. After the
// body of a case the checker runs on the image, so a case that damages it must put sound bytes
// back first.
constexpr time_t kDate = 981173106;  // 2001-02-03 04:05:06 UTC

// The program, arguments and input set here replace those in base, so base is only good for the
// other options, such as the on_err callback of the lock case. The image is not added: callers
// pass -i themselves.
RunResult copy(const std::vector<std::string>& args, const std::string& input = "", RunOptions base = {}) {
  base.program = VAULTIX_COPY_BINARY;
  base.args = args;
  base.input = input;
  return run_vaultix(base);
}

std::string read_text(const std::string& path) { return text_of(read_file(path)); }

// Whole seconds only; a fraction of a second in the host's date is not compared.
time_t mtime_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtime;
}

// The length is passed with the pointer, so zero bytes inside the trailer are kept instead of
// ending the string.
std::string with_trailer(const std::string& data, uint32_t dataspace) {
  uint8_t trailer[kTrailerBytes];
  make_trailer(trailer, dataspace);
  return data + std::string(reinterpret_cast<const char*>(trailer), sizeof trailer);
}

// The type and dataspace of what a host-style path names in the image.
std::pair<uint16_t, uint32_t> stored_type(const std::string& image, const std::string& path) {
  OpenImage img;
  // An image that does not open, or a path that is not found, gives {0, 0}, the same pair as a
  // plain file. A case that expects {0, 0} therefore also copies the file out and compares its
  // bytes.
  if (open_image(img, image) != 1) return {};
  auto e = find_host_path(img, path);
  if (!e) return {};
  // The pair's constructor takes its arguments by reference, and a reference cannot bind to a
  // field of a packed struct, hence the two locals.
  uint16_t type = e->type;  // copied out of the packed entry
  uint32_t dataspace = e->dataspace;
  return {type, dataspace};
}

class CopyCase : public testing::Test {
 public:
  void SetUp() override {
    format_with_binary(image);
    OpenImage img;
    ASSERT_EQ(open_image(img, image), 1);
    // The group size is read from the image rather than assumed, because generated_tree derives
    // its boundary sizes from it.
    group_bytes = img.header.group_bytes;
  }
  // Every case that may have written leaves an image the checker passes.
  void TearDown() override {
    RunResult r = run_vaultix({.args = {image}, .program = check_binary()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // Calling it again with the same name rewrites that file with new content and a new date, and
  // the path returned earlier stays good. The -n and -u case depends on this.
  std::string host(const std::string& name, const std::string& content, time_t mtime = kDate) {
    std::string path = dir.file(name);
    make_folders(utf8_of(fs_path(path).parent_path()));
    write_host(path, content, mtime);
    return path;
  }
  // A tree with what a copy gets wrong first: nesting, an executable, an
  // empty file, and files of exactly one group and of one byte more.
  std::string generated_tree() {
    // Each file's date is a different second, so a date given to the wrong file shows up.
    host("tree/docs/readme_txt", "read me\n", kDate + 1);
    host("tree/docs/deep/deeper/note", "deep\n", kDate + 2);
    host("tree/bin/prog", with_trailer(std::string(300, 'x'), 1024), kDate + 3);
    host("tree/empty", "", kDate + 4);
    // The image keeps 64 bytes ahead of a file's data in its first group. With groups of 512
    // bytes, 448 bytes of data fill one group exactly and 449 need a second.
    host("tree/one_group", std::string(group_bytes - 64, 'g'), kDate + 5);
    host("tree/one_more", std::string(group_bytes - 63, 'm'), kDate + 6);
    return dir.file("tree");
  }

  // Must stay declared before image, whose initializer calls dir.file: members are initialized in
  // the order of their declaration.
  TempDir dir;
  std::string image = dir.file("disk.win");
  // Zero until SetUp has run; generated_tree subtracts from it, so it may only be called from a
  // test body.
  uint32_t group_bytes = 0;
};

TEST_F(CopyCase, AGeneratedTreeComesBackEqualWithItsDates) {
  std::string tree = generated_tree(), back = dir.file("back");
  // With "::" as the target the folder goes in under its own last name, which is why the way back
  // starts from "::/tree".
  RunResult in = copy({"-r", "-i", image, tree, "::"});
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out + in.err, "");
  // The folder back does not exist yet, so it becomes the copy of tree itself. Had it existed, the
  // copy would be placed inside it as back/tree, as the backslash case below shows.
  RunResult out = copy({"-r", "-i", image, "::/tree", back});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(tree_difference(tree, back), "");
  EXPECT_EQ(read_file(tree + "/bin/prog"), read_file(back + "/bin/prog")) << "the trailer comes back";
  for (const char* f : {"docs/readme_txt", "docs/deep/deeper/note", "bin/prog", "empty", "one_group", "one_more"})
    EXPECT_EQ(mtime_of(back + "/" + f), mtime_of(tree + "/" + f)) << f;
  // The dataspace is the 1024 that generated_tree put in the trailer, so the type was taken from
  // the file's last bytes on the way in.
  EXPECT_EQ(stored_type(image, "/tree/bin/prog"), (std::pair<uint16_t, uint32_t>{kTypeExecutable, 1024}));
}

TEST_F(CopyCase, TheRealQlFilesComeBackEqual) {
  VAULTIX_POSIX_ONLY("the real QL files, some of whose names end in blanks, which Windows folders cannot hold");
  std::string real = dir.file("real"), back = dir.file("back");
  // Copied to a folder called real first, since that name is what the image then shows as
  // "::/real".
  copy_tree_with_dates(realdata_dir() + "/ql-software", real);
  RunResult in = copy({"-r", "-i", image, real, "::"});
  ASSERT_EQ(in.status, 0) << in.err;
  RunResult out = copy({"-r", "-i", image, "::/real", back});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(tree_difference(real, back), "");
}

// What is refused, what is said, and what the image holds afterwards.
struct Refusal {
  // Also the name of the generated test, so letters and digits only; the test body compares it to
  // find the case that needs symbolic links.
  const char* name;
  // A function and not a ready list, because the parameters are made before any fixture exists,
  // while the host files must be written in the running case's own temporary folder.
  std::function<std::vector<std::string>(CopyCase&)> args;  // after -i IMAGE
  // In the table below, 1 goes with sources that could not be copied and 2 with a command that
  // cannot start at all, such as image to image.
  int status;
  std::string said;         // a line of standard error
  bool image_unchanged;     // byte for byte
  std::string listed_dir;   // a folder of the image to list afterwards ("" for none)
  // Separated by single spaces; the names are looked for one by one in the output of ls.
  std::string then_listed;  // names it then shows
};

class Refusals : public CopyCase, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, SayWhyAndCopyTheRest) {
  const Refusal& c = GetParam();
  // The skip comes before c.args runs, as that call would already create the link.
  if (std::string(c.name) == "UnreadableHostFile") VAULTIX_POSIX_ONLY("a dangling symbolic link");
  std::vector<std::string> args = {"-i", image};
  // This call writes the case's host files as a side effect, so it has to come before the copy
  // runs.
  for (std::string& a : c.args(*this)) args.push_back(a);
  std::vector<uint8_t> before = read_file(image);
  RunResult r = copy(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  if (c.image_unchanged) {
    EXPECT_TRUE(read_file(image) == before) << "nothing written";
  }
  if (!c.listed_dir.empty()) {
    RunResult listed = session(image, "cd " + c.listed_dir + "\nls\n", false);
    // Splits at spaces. For "good", end becomes 4, the size, and the next start of 5 ends the
    // loop; an empty list never enters it. The step uses the end that the body has just set.
    for (size_t at = 0, end; at < c.then_listed.size(); at = end + 1) {
      end = c.then_listed.find(' ', at);
      if (end == std::string::npos) end = c.then_listed.size();
      std::string name = c.then_listed.substr(at, end - at);
      EXPECT_NE(listed.out.find(name), std::string::npos) << name << " in\n" << listed.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Copy, Refusals,
    testing::Values(
        Refusal{"NameOver36",
                [](CopyCase& tc) {
                  // The second file is the point of the pair: one name is refused, yet short must
                  // still arrive and the status is 1.
                  tc.host("long/" + std::string(40, 'n'), "x");
                  tc.host("long/short", "y");
                  return std::vector<std::string>{"-r", tc.dir.file("long"), "::"};
                },
                1, "is over 36 characters", false, "long", "short"},
        Refusal{"FullImage",
                [](CopyCase& tc) {
                  // Two MiB, more than the image has room for. The small file comes first on the
                  // command line, yet the image must stay as it was, so the lack of room has to be
                  // noticed before the first file is written.
                  tc.host("big", std::string(2 << 20, 'b'));
                  return std::vector<std::string>{tc.host("small", "s"), tc.dir.file("big"), "::"};
                },
                1, "vaultix-copy: no room: ", true},
        Refusal{"FolderWithoutR",
                [](CopyCase& tc) {
                  tc.host("folder/f", "f");
                  return std::vector<std::string>{tc.dir.file("folder"), "::"};
                },
                1, "folder: is a folder (not copied without -r)", true},
        Refusal{"UnreadableHostFile",
                [](CopyCase& tc) {
                  tc.host("some/good", "g");
#ifndef _WIN32
                  // The link's target does not exist, so opening it fails with the words expected
                  // below, while good beside it is still copied.
                  symlink("nowhere", tc.dir.file("some/gone").c_str());
#endif
                  return std::vector<std::string>{"-r", tc.dir.file("some"), "::"};
                },
                1, "some/gone: No such file or directory", false, "some", "good"},
        Refusal{"ImageToImage", [](CopyCase&) { return std::vector<std::string>{"::/a", "::/b"}; }, 2,
                "image to image is clone's job", true},
        Refusal{"NotAnImage",
                [](CopyCase& tc) {
                  // The test body has already put -i with the fixture's image in front; the
                  // message names plain, so the later -i is the one that counts.
                  return std::vector<std::string>{"-i", tc.host("plain", std::string(2048, 'p')), tc.host("f", "f"),
                                                  "::"};
                },
                2, "plain: not a QXL.WIN image", true}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST_F(CopyCase, NKeepsAndUReplacesOnlyWithANewerSource) {
  // The image keeps the host date, so the stored file carries kDate, and the later steps are newer
  // or older than that.
  std::string f = host("f", "first", kDate);
  ASSERT_EQ(copy({"-i", image, f, "::"}).status, 0);
  host("f", "second", kDate + 10);
  ASSERT_EQ(copy({"-n", "-i", image, f, "::"}).status, 0);
  // Only the first five characters are compared, the length of both "first" and "newer", so what
  // the session prints after the content does not matter.
  EXPECT_EQ(session(image, "cat f\n", false).out.substr(0, 5), "first") << "-n never replaces";
  host("f", "older", kDate - 10);
  ASSERT_EQ(copy({"-u", "-i", image, f, "::"}).status, 0);
  EXPECT_EQ(session(image, "cat f\n", false).out.substr(0, 5), "first") << "-u: not newer";
  host("f", "newer", kDate + 10);
  ASSERT_EQ(copy({"-u", "-i", image, f, "::"}).status, 0);
  EXPECT_EQ(session(image, "cat f\n", false).out.substr(0, 5), "newer");

  // Now the image is the source: its f has kDate + 10 and out has kDate + 100, so -u must leave
  // out alone. The same copy without -u then replaces it whatever the dates.
  std::string out = host("out", "host side", kDate + 100);
  ASSERT_EQ(copy({"-u", "-i", image, "::/f", out}).status, 0);
  EXPECT_EQ(read_text(out), "host side") << "the host file is newer";
  ASSERT_EQ(copy({"-i", image, "::/f", out}).status, 0);
  EXPECT_EQ(read_text(out), "newer");
  EXPECT_EQ(copy({"-n", "-u", "-i", image, f, "::"}).status, 2) << "-n and -u together";
}

TEST_F(CopyCase, ALockedImageIsWaitedForWithTheNotice) {
  FilePtr held;
  ASSERT_EQ(host_env()->open(image, kOpenReadWrite, &held), 0);
  // A shared lock is enough to hold up the copy, which needs to write. It is held by the test
  // process, so the child really has to wait for another process.
  ASSERT_EQ(held->lock(LockMode::kShared, false), 0);
  std::string f = host("f", "data");
  RunOptions o;
  o.on_err = [&](const std::string& err) {
    // Letting go of the file gives up the lock and lets the child go on. It happens only once the
    // notice has been seen, so a copy that waited in silence would never get past this point.
    if (err.find(waiting_notice(image)) != std::string::npos) held.reset();
  };
  RunResult r = copy({"-i", image, f, "::"}, "", o);
  EXPECT_EQ(r.status, 0);
  // Equality rather than a search: the notice appears once and nothing else is said.
  EXPECT_EQ(r.err, waiting_notice(image) + "\n");
  EXPECT_EQ(held, nullptr) << "a reader's lock keeps a writer waiting";
}

TEST_F(CopyCase, StandardInputAndOutputAndTheirNames) {
  // Standard input has no name of its own, so the target spells one out.
  RunResult in = copy({"-i", image, "-", "::/from_stdin"}, "piped bytes");
  ASSERT_EQ(in.status, 0) << in.err;
  RunResult out = copy({"-i", image, "::/from_stdin", "-"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "piped bytes");
  std::string named = host("a.txt", "dotted");
  ASSERT_EQ(copy({"-Q", "-i", image, named, "::"}).status, 0);
  EXPECT_EQ(copy({"-i", image, "::/a_txt", "-"}).out, "dotted") << "-Q: dots become _";
  // A source missing from the image is status 1, like a missing host file, and not 2.
  EXPECT_EQ(copy({"-i", image, "::/nothing", "-"}).status, 1);
}

#ifndef _WIN32
// On POSIX hosts '\' and ':' are bytes of a name, as they are to QL: a
// folder "C:\ql" goes in under that whole name and comes back as itself.
TEST_F(CopyCase, BackslashesAndColonsAreNameBytesHere) {
  std::string folder = dir.file("C:\\ql");
  host("C:\\ql/x\\y", "bytes");
  RunResult in = copy({"-r", "-v", "-i", image, folder, "::"});
  ASSERT_EQ(in.status, 0) << in.err;
  // Inside the image the levels of a path are joined with '_', so only the '/' changes; the
  // backslashes and the colon pass through.
  EXPECT_EQ(in.out, folder + "/x\\y -> C:\\ql_x\\y\n");
  std::string back = dir.file("back");
  // Made beforehand, so the folder is placed inside back under its own name instead of becoming
  // back.
  make_folders(back);
  RunResult out = copy({"-r", "-v", "-i", image, "::/C:\\ql", back});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "C:\\ql_x\\y -> " + back + "/C:\\ql/x\\y\n");
  EXPECT_EQ(read_text(back + "/C:\\ql/x\\y"), "bytes");
}
#endif

TEST_F(CopyCase, DryRunSaysWhatAndWritesNothing) {
  std::string tree = generated_tree();
  std::vector<uint8_t> before = read_file(image);
  RunResult r = copy({"-r", "--dry-run", "-i", image, tree, "::"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Built with join_path so that the separators match those the program prints on the host in use.
  std::string prog = join_path(join_path(tree, "bin"), "prog");
  EXPECT_NE(r.out.find("would copy " + prog + " -> tree_bin_prog\n"), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(image) == before);
  // A real copy in, so that the dry run in the other direction has a tree to report on.
  ASSERT_EQ(copy({"-r", "-i", image, tree, "::"}).status, 0);
  RunResult v = copy({"-r", "-v", "--dry-run", "-i", image, "::/tree", dir.file("never")});
  std::string empty = join_path(dir.file("never"), "empty");
  EXPECT_NE(v.out.find("would copy tree_empty -> " + empty + "\n"), std::string::npos) << v.out;
  // Not even the target folder may be created.
  EXPECT_NE(access(dir.file("never").c_str(), F_OK), 0);
}

TEST_F(CopyCase, NoTrailerKeepsATrailersBytesAsPlainData) {
  std::string prog = host("prog", with_trailer("code", 512));
  ASSERT_EQ(copy({"-o", "notrailer", "-i", image, prog, "::"}).status, 0);
  EXPECT_EQ(stored_type(image, "/prog"), (std::pair<uint16_t, uint32_t>{0, 0}));
  // The same host file without the option is the control: its trailer is read and gives type and
  // dataspace.
  ASSERT_EQ(copy({"-i", image, prog, "::/exe"}).status, 0);
  EXPECT_EQ(stored_type(image, "/exe"), (std::pair<uint16_t, uint32_t>{kTypeExecutable, 512}));
  ASSERT_EQ(copy({"-o", "notrailer", "-i", image, prog, "::/plain"}).status, 0);
  EXPECT_EQ(stored_type(image, "/plain"), (std::pair<uint16_t, uint32_t>{0, 0})) << "a file copied under a new name";
  for (const char* name : {"prog", "exe", "plain"}) {
    // The trailer stays within the stored data, so copying exe out must not append a second one;
    // all three come back as the same bytes.
    ASSERT_EQ(copy({"-i", image, std::string("::/") + name, dir.file(name)}).status, 0);
    EXPECT_EQ(read_text(dir.file(name)), with_trailer("code", 512)) << name << ": one trailer, as stored";
  }
}

// A free chain that runs into the root would hand out groups in use:
// nothing is written, and the user is sent to the checker.
TEST_F(CopyCase, ADamagedImageIsNotWrittenTo) {
  std::vector<uint8_t> sound = read_file(image);
  std::vector<uint8_t> damaged = sound;
  // Both bytes of the 16-bit group number are replaced, so the free chain now starts at the root's
  // own group.
  damaged[50] = damaged[52];  // the first free group: the root's
  damaged[51] = damaged[53];
  write_file(image, damaged);
  std::string f = host("f", "f");
  // Once into the root under the file's own name and once under a new name, as both ways of naming
  // a target must refuse.
  for (const std::vector<std::string>& target : {std::vector<std::string>{f, "::"}, {f, "::/g"}}) {
    std::vector<std::string> args = {"-i", image};
    args.insert(args.end(), target.begin(), target.end());
    RunResult r = copy(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("image damaged ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing changed; run vaultix-check -y"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(image) == damaged) << "nothing written";
  }
  write_file(image, sound);  // for the check every case ends with
}

// --progress draws its line on standard error only when that is a terminal:
// the last drawing counts every file and byte, and the line is cleared when
// the copy ends so the shell's prompt starts on a clean line.
TEST_F(CopyCase, ProgressIsShownAtATerminalAndOnlyThere) {
#ifdef _WIN32
  VAULTIX_POSIX_ONLY("a pseudo-terminal");
#else
  // Two files of 262144 bytes make 524288, shown as 0.5 MB. The empty file adds no bytes but is
  // counted, hence 3/3.
  host("tree/a", std::string(256 << 10, 'a'));
  host("tree/b", std::string(256 << 10, 'b'));
  host("tree/empty", "");
  // A carriage return and the erase sequence stand before the last drawing and again after it, and
  // the final anchor allows nothing behind them. The speed depends on the host, so any number
  // passes.
  const std::regex last_line("\r\x1b\\[K3/3 files, 0\\.5/0\\.5 MB, [0-9]+\\.[0-9] MB/s, 0 s left\r\x1b\\[K$");
  // The order matters: the second run copies out the tree that the first one put into the image.
  for (const auto& [way, args] :
       {std::pair{"in", std::vector<std::string>{"-r", "--progress", "-i", image, dir.file("tree"), "::"}},
        std::pair{"out", std::vector<std::string>{"-r", "--progress", "-i", image, "::/tree", dir.file("back")}}}) {
    TerminalSession term(args, {}, VAULTIX_COPY_BINARY);
    EXPECT_EQ(term.wait_exit(), 0) << way;
    EXPECT_TRUE(std::regex_search(term.screen(), last_line)) << way << ": " << term.screen();
  }
  EXPECT_EQ(tree_difference(dir.file("tree"), dir.file("back")), "");

  // New target names, so both copies have real work to do and the silence is not for lack of
  // files.
  for (const auto& args : {std::vector<std::string>{"-r", "--progress", "-i", image, "::/tree", dir.file("again")},
                           std::vector<std::string>{"--progress", "-i", image, dir.file("tree/a"), "::/solo"}}) {
    RunResult r = copy(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "") << "not a terminal: no progress line";
  }
#endif
}

}  // namespace
}  // namespace vaultix::test
