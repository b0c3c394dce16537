// The command table's word counts, as the shell reads them: a command
// given fewer words than its row needs is not run, says "Invalid
// argument(s)", fails, and leaves the image as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "shell/shell.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"
#include "support/sample_tree.h"

namespace vaultix::test {
namespace {

TEST(WordRules, EveryCommandShortOfItsWordsIsRefusedUnrun) {
  TempDir dir;
  std::string path = dir.file("t.win");
  save_sample_tree(path);
  std::vector<uint8_t> before = read_file(path);
  int rows_with_words = 0;
  for (const CommandEntry& row : command_table()) {
    for (size_t given = 0; given < row.words.at_least; ++given) {
      ++rows_with_words;
      std::string line = row.name;
      for (size_t w = 0; w < given; ++w) line += " a";
      SCOPED_TRACE(line);
      OpenImage img;
      ASSERT_TRUE(open_rw(img, path));
      CommandContext ctx(img);
      std::vector<char> buf(line.begin(), line.end());
      buf.push_back('\0');
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      EXPECT_FALSE(run_command_line(ctx, buf.data()).has_value());
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid argument(s)\n");
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_TRUE(ctx.failed);
      close_image(img);
      EXPECT_EQ(read_file(path), before);
    }
  }
  EXPECT_EQ(rows_with_words, 8) << "cat, cp, wr, rmdir, rm and mkdir need a word, clone two";
  EXPECT_TRUE(check_image_file(path).problems.empty()) << check_image_file(path).summary();
}

}  // namespace
}  // namespace vaultix::test
