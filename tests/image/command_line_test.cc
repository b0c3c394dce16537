// Option complaints in the GNU C library's words: what the programs write
// where the C library is another, compared with glibc's own getopt.
#include "image/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vaultix::test {
namespace {

const struct option kLong[] = {{"repair", no_argument, nullptr, 'y'},
                               {"verbose", no_argument, nullptr, 'v'},
                               {"undo", required_argument, nullptr, 1},
                               {"version", no_argument, nullptr, 2},
                               {nullptr, 0, nullptr, 0}};
constexpr const char* kShort = "+yvo:";

struct Refused {
  std::vector<std::string> words;  // after the program's name
  const char* complaint;           // glibc's, after "prog: "
};

const Refused kRefused[] = {
    {{"-x"}, "invalid option -- 'x'\n"},
    {{"-yx"}, "invalid option -- 'x'\n"},
    {{"-o"}, "option requires an argument -- 'o'\n"},
    {{"--frob"}, "unrecognized option '--frob'\n"},
    {{"--frob=1"}, "unrecognized option '--frob=1'\n"},
    {{"--undo"}, "option '--undo' requires an argument\n"},
    {{"--rep=1"}, "option '--repair' doesn't allow an argument\n"},
    {{"--ver"}, "option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n"},
};

// Runs next_option over the words as a program would, until it refuses
// one; the complaint as next_option says it where the C library does not.
std::string complaint_for(const Refused& r) {
  std::vector<std::string> words = {"prog"};
  words.insert(words.end(), r.words.begin(), r.words.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  optind = 0;  // getopt starts afresh
  int before = 1;
  for (;;) {
    before = optind == 0 ? 1 : optind;
    int c = getopt_long(argc, argv.data(), kShort, kLong, nullptr);
    if (c == -1) return "";
    if (c != '?') continue;
    int at = optind > before ? optind - 1 : optind;
    return option_complaint("prog", argv[static_cast<size_t>(at)], optopt, kShort, kLong, at + 1 < argc);
  }
}

TEST(OptionComplaint, SaysWhatGlibcSays) {
  for (const Refused& r : kRefused) {
    testing::internal::CaptureStderr();
    std::string ours = complaint_for(r);
    std::string glibc = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ours, std::string("prog: ") + r.complaint) << r.words[0];
#ifdef __GLIBC__
    EXPECT_EQ(glibc, std::string("prog: ") + r.complaint) << "the table disagrees with glibc: " << r.words[0];
#endif
  }
}

}  // namespace
}  // namespace vaultix::test
