// Moving around a tree with cd and pwd, and listing it with ls, lslr and
// dump: names relative to the current directory, every column of a line,
// and slots that only other systems write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/image_reader.h"
#include "support/numbered.h"
#include "support/posix_only.h"

namespace vaultix::test::core {
namespace {

const std::string kNoParameters = "ls[lr] takes no parameters (currently), cd first\n";

// root: boot, a (a_b (a_b_c), a_x), z (empty), p_q (empty, directly in the root)
class ListingTest : public ImageCase {
 protected:
  // The base set-up runs first so that prepare() has an image to work on. These commands fix the
  // slot order that the expected listings repeat: boot, a, z, p_q in the root, and b before x in
  // a. p_q is made from the root under its whole name, with no p above it.
  void SetUp() override {
    ImageCase::SetUp();
    prepare("wr " + host_file("h_boot", std::string(100, 'b'), t_boot) + " boot\n" + "mkdir a\ncd a\nmkdir b\n" +
            "wr " + host_file("h_x", std::string(700, 'x'), t_x) + " x\n" + "cd b\n" + "wr " +
            host_file("h_c", "c", t_c) + " c\n" + "cd /\n" + "wr " + host_file("h_z", "", t_z) + " z\n" +
            "mkdir p_q\n");
  }
  const time_t t_boot = utc_time(2001, 2, 3, 4, 5, 6);
  const time_t t_x = utc_time(1999, 12, 31, 23, 59, 59);
  const time_t t_c = utc_time(2020, 2, 29, 12, 0, 0);
  const time_t t_z = utc_time(1986, 7, 1, 0, 0, 1);
};

TEST_F(ListingTest, NamesAreShownRelativeToTheCurrentDirectory) {
  VAULTIX_POSIX_ONLY("POSIX cat behind `|`");
  std::vector<uint8_t> before = read_file(image);
  // A directory's size counts 64 bytes a slot: a holds b and x, so 2 * 64 = 128, and the empty p_q
  // shows 0.
  std::string root_ls =
      file_line("boot", 100, t_boot) + dir_line("a", 128) + file_line("z", 0, t_z) + dir_line("p_q", 0);
  // lslr puts a directory's contents straight after its own line, ahead of its later siblings: a,
  // a_b, a_b_c, then a_x, and z after all of them.
  std::string root_lslr = file_line("boot", 100, t_boot) + dir_line("a", 128) + dir_line("a_b", 64) +
                          file_line("a_b_c", 1, t_c) + file_line("a_x", 700, t_x) + file_line("z", 0, t_z) +
                          dir_line("p_q", 0);
  std::string a_ls = dir_line("b", 64) + file_line("x", 700, t_x);
  std::string a_lslr = dir_line("b", 64) + file_line("b_c", 1, t_c) + file_line("x", 700, t_x);
  std::string b_ls = file_line("c", 1, t_c);
  // Redirected output lands in the working directory, hence .cwd. The commands that write to l.txt
  // and d.txt must leave their part of standard output empty, while the pipe to cat brings its
  // listing back there.
  RunResult r = session(image,
                        "ls\nlslr\ndump\n"
                        "cd a\nls\nlslr\ndump\n"
                        "cd b\nls\nlslr\n"
                        "cd /\ncd p_q\nls\nlslr\n"
                        "cd /\nlslr > l.txt\ndump > d.txt\nls | cat\n",
                        false, {.cwd = dir.path()});
  EXPECT_EQ(r.out, with_eom({root_ls, root_lslr, root_lslr, "", a_ls, a_lslr, a_lslr, "", b_ls, b_ls, "", "", "", "",
                             "", "", "", root_ls}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(text_of(read_file(dir.file("l.txt"))), root_lslr);
  EXPECT_EQ(text_of(read_file(dir.file("d.txt"))), root_lslr);
  EXPECT_EQ(read_file(image), before);
}

TEST_F(ListingTest, ArgumentWordsAreRefusedWithoutInvalidArguments) {
  // The redirection is taken off before the words are counted: "ls > g.txt" passes, "ls x > f.txt"
  // is refused and still leaves an empty f.txt. That makes four refusals for five commands.
  RunResult r = session(image, "ls x\nlslr x\ndump x y\nls x > f.txt\nls > g.txt\n", false, {.cwd = dir.path()});
  EXPECT_EQ(r.out, with_eom({"", "", "", "", ""}));
  EXPECT_EQ(r.err, kNoParameters + kNoParameters + kNoParameters + kNoParameters);
  EXPECT_EQ(read_file(dir.file("f.txt")).size(), 0u);
  EXPECT_EQ(text_of(read_file(dir.file("g.txt"))),
            file_line("boot", 100, t_boot) + dir_line("a", 128) + file_line("z", 0, t_z) + dir_line("p_q", 0));
}

TEST_F(ListingTest, ChangeDirectoryAndPrintIt) {
  struct Step {
    std::string line, out, err;
  };
  auto not_found = [](const std::string& word) { return "Not found " + word + "\nInvalid argument(s)\n"; };
  // The steps share one session, so each starts where the last successful cd ended, and a step put
  // in between shifts those after it. A refused cd leaves the directory alone. One trailing
  // underscore is dropped from the word: a_ finds a, a__ is looked up as a_ and fails, and _ alone
  // leads to the root. Of "a z" the first word counts.
  const std::vector<Step> steps = {
      {"pwd", "/\n", ""},
      {"cd a", "", ""},
      {"pwd", "a\n", ""},
      {"cd b", "", ""},
      {"pwd", "a_b\n", ""},
      {"cd ..", "", ""},
      {"pwd", "a\n", ""},
      {"cd ..", "", ""},
      {"pwd", "/\n", ""},
      {"cd ..", "", ""},
      {"pwd", "/\n", ""},
      {"cd a_b", "", ""},
      {"pwd", "a_b\n", ""},
      {"cd", "", ""},
      {"pwd", "/\n", ""},
      {"cd a_b", "", ""},
      {"cd /", "", ""},
      {"pwd", "/\n", ""},
      {"cd a", "", ""},
      {"cd _", "", ""},
      {"pwd", "/\n", ""},
      {"cd a_", "", ""},
      {"pwd", "a\n", ""},
      {"cd .", "", ""},
      {"pwd", "a\n", ""},
      {"cd ...", "", not_found("...")},
      {"cd x", "", not_found("x")},  // a_x is a file
      {"cd a", "", not_found("a")},  // would be a_a
      {"pwd", "a\n", ""},
      {"cd /", "", ""},
      {"cd a__", "", not_found("a_")},
      {"cd b", "", not_found("b")},
      {"cd boot", "", not_found("boot")},
      {"cd /x", "", not_found("/x")},
      {"pwd", "/\n", ""},
      {"cd a z", "", ""},
      {"pwd", "a\n", ""},
      {"cd /", "", ""},
      {"cd p_q", "", ""},
      {"pwd", "p_q\n", ""},
      {"cd ..", "", ""},  // its slot lies in the root: there is no p
      {"pwd", "/\n", ""},
  };
  std::string input, err;
  std::vector<std::string> outs;
  for (const Step& s : steps) {
    input += s.line + "\n";
    outs.push_back(s.out);
    // Standard error carries no marker per command, so its expected text is one string in step
    // order.
    err += s.err;
  }
  RunResult r = session(image, input, false);
  EXPECT_EQ(r.out, with_eom(outs));
  EXPECT_EQ(r.err, err);
}

using ForeignSlots = ImageCase;

TEST_F(ForeignSlots, ListingShowsEveryColumnAndSkipsFreeSlots) {
  time_t t = utc_time(2005, 6, 7, 8, 9, 10);
  std::string input;
  for (int k = 1; k <= 9; ++k)
    input += "wr " + host_file(numbered("h", k), "0123456789", t) + " e" + std::to_string(k) + "\n";
  prepare(input);
  const std::string name36 = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<uint8_t> img = read_file(image);
  Image view(img);
  auto at = [&](int k) { return view.slot_offset(numbered("e", k)); };
  // The offsets are all taken before the patches, which rename e3 and blank e5 and e6, so that no
  // lookup needs a name that has gone.
  size_t e1 = at(1), e2 = at(2), e3 = at(3), e4 = at(4), e5 = at(5), e6 = at(6), e7 = at(7), e8 = at(8), e9 = at(9);
  put16(img, e1 + 4, 0x0001);
  put32(img, e1 + 6, 4096);
  put16(img, e2 + 4, 0x0001);
  // The data space is shown as a signed number: 0xFFFFFFFF is listed as -1.
  put32(img, e2 + 6, 0xFFFFFFFF);
  // The longest name that fits: 36 characters from byte 16 end at byte 51, right before the date
  // at 52.
  put16(img, e3 + 14, 36);
  std::memcpy(&img[e3 + 16], name36.data(), 36);
  // Slot dates count from the start of 1961, 3287 days before 1970, so 0 becomes -3287 * 86400 =
  // -283996800.
  put32(img, e4 + 52, 0);
  std::memset(&img[e5], 0, 64);  // blanked by another system, never reused
  // A directory's type word in an otherwise blank slot does not make it an entry; e5 is skipped
  // just like e6.
  put16(img, e5 + 4, 0x00FF);
  std::memset(&img[e6], 0, 64);
  put16(img, e7 + 4, 0x0201);  // byte 4 not zero: a plain file
  // The stored length includes 64 bytes that the listing takes off, so this shows 123456789, and
  // e9 below shows the 10 bytes it was written with.
  put32(img, e8, 64 + 123456789);
  put16(img, e9 + 4, 0x00FF);  // the type word alone makes a directory
  write_file(image, img);
  consistent_at_end = false;  // the blanked files' groups are lost

  ASSERT_EQ(date_text(-283996800), "01-01-61 00:00:00 ");
  std::string listing = exe_line("e1", 10, t, 4096) + exe_line("e2", 10, t, -1) + file_line(name36, 10, t) +
                        file_line("e4", 10, -283996800) + file_line("e7", 10, t) + file_line("e8", 123456789, t) +
                        dir_line("e9", 10);
  RunResult r = session(image, "ls\nlslr\ndump\n", false);
  EXPECT_EQ(r.out, with_eom({listing, listing, listing}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(image), img);
}

}  // namespace
}  // namespace vaultix::test::core
